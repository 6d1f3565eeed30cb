// qelnet: the scripting client of the network mastering server.
#include "batch_errors.h"
#include "qelnet.h"

int main(int argc, char** argv) { return qelnet_script::ExitStatusOf(qelnet_script::RunQelnet(argc, argv)); }
