// qelns: the network mastering server.
#include "server_main.h"

int main(int argc, char** argv) { return QelnsMain(argc, argv); }
