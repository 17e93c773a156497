#include "core/daemon/CommandLine.h"

int main(int argc, char **argv)
{
    return VT::runMain(argc, argv);
}
