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

namespace Ipp::Testing {

// How many times ippInit has run in this process.
int InitCallCount();
// Makes ippInit answer status, after waiting delayMilliseconds (to widen the
// window in which racing callers could run it twice); (0, 0) restores it.
void SetInitBehaviour( IppStatus status, int delayMilliseconds );

} // namespace Ipp::Testing
