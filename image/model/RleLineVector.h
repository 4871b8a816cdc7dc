// Which merge kernels the run-length line primitives use: 512-bit vectors
// where the processor has them (AVX-512 F, BW and VL), else 256-bit ones
// (AVX2), else the scalar forms. All give the same lines; tests switch the
// level down to pin each form.
#pragma once

namespace Image::RleVector {

enum TLevel : int {
	RVL_Scalar,
	RVL_Avx2,
	RVL_Avx512,
};

// The highest level the processor runs.
TLevel SupportedLevel();
// The level in use (the supported one unless switched down).
TLevel ActiveLevel();
// Switches to the level, or to the supported one if that is lower; returns
// the level before.
TLevel SetLevel( TLevel level );

} // namespace Image::RleVector
