// The SDK calls the tool makes beyond the host facilities it is written against.
#include "host/host.h"

namespace dabwright {

void RequestToolExit(XSI::ToolContext& ctxt) { ctxt.ExitTool(); }

}  // namespace dabwright
