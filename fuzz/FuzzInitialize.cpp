// Shared by every fuzz target: the codecs log their failures, and with
// millions of malformed inputs that output would only slow the run down.
#include "core/Log.h"

#include <google/protobuf/stubs/logging.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    VT::Log::setLevel(0);
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}
