// Everything a plug-in sees of the host.
#pragma once

#include "xsi_application.h"
#include "xsi_arrays.h"
#include "xsi_context.h"
#include "xsi_decl.h"
#include "xsi_geometry.h"
#include "xsi_math.h"
#include "xsi_menu.h"
#include "xsi_plugin.h"
#include "xsi_ref.h"
#include "xsi_status.h"
#include "xsi_string.h"
#include "xsi_value.h"
