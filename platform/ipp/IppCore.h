// The signal-processing kit's core calls under their kit names: status codes
// and the one-time dispatcher initialisation.
#pragma once

using IppStatus = int;

constexpr IppStatus ippStsNoErr = 0;
// A warning status: the code paths chosen are not tuned for this processor.
constexpr IppStatus ippStsNonIntelCpu = 20;

// Chooses the kit's code for the processor. Our kernels are portable C++ whose
// vector paths the compiler picks, so there is nothing to choose: success.
IppStatus ippInit();
