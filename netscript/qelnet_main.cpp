// qelnet: the scripting client of the network mastering server.
#include "qelnet.h"

int main(int argc, char** argv) { return qelnet_script::RunQelnet(argc, argv); }
