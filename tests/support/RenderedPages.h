// The rendered pages live beside the host example, which makes its sample
// page with them.
#pragma once

#include "examples/pages/RenderedPages.h"
