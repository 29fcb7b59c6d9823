// The SDK calls the tool makes beyond the host facilities it is written against.
#include "host/host.h"

namespace dabwright {

void RequestToolExit(XSI::ToolContext& ctxt) {
#if DABWRIGHT_HOST_HAS_EXIT_TOOL
  ctxt.ExitTool();
#else
  (void)ctxt;
#endif
}

}  // namespace dabwright
