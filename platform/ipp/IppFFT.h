// The signal-processing kit's two-dimensional FFTs of 32-bit floats under their
// kit names, over FFTW3f: complex to complex, real to the packed spectrum and
// back, and the packed spectrum to the full complex spectrum and back. The
// toolkit's two-dimensional FFT calls them.
//
// Specifications live in the caller's memory (of the size that the GetSize
// calls report) and hold no resource of their own: the FFTW plans that they
// name are made once per kind and size under one planner lock and kept for
// the process, so a specification is freed with ippsFree alone. Transforms
// work through the caller's work buffer, so several threads may transform at
// once, each with its own buffer.
//
// The packed spectrum of a real width x height array (both powers of two) is
// width x height floats, row by row: column 0 holds the spectrum's column 0
// and, for a width of at least 2, column width - 1 holds its column width / 2,
// each as the real and imaginary parts of rows 1 to height / 2 - 1 in turn
// after the real part of row 0 and before the real part of row height / 2
// (the other rows are their conjugates); columns 2x - 1 and 2x hold the real
// and imaginary parts of column x, 1 <= x < width / 2, for every row.
#pragma once

#include "platform/ipp/IppSignal.h"

struct Ipp32fc {
	Ipp32f re;
	Ipp32f im;
};

struct IppiSize {
	int width;
	int height;
};

// Scaling flags; the transforms here scale only their inverse, by 1 / (width x height).
constexpr int IPP_FFT_DIV_INV_BY_N = 2;

enum IppHintAlgorithm {
	ippAlgHintNone = 0,
	ippAlgHintFast = 1,
	ippAlgHintAccurate = 2,
};

// Error statuses of the FFT calls, beside those of IppSignal.h.
constexpr IppStatus ippStsMemAllocErr = -9;
constexpr IppStatus ippStsContextMatchErr = -13;
constexpr IppStatus ippStsFftOrderErr = -15;
constexpr IppStatus ippStsFftFlagErr = -16;
constexpr IppStatus ippStsStepErr = -17;

// Orders (log2 of the sides) from 0 to this.
constexpr int IppMaxFFTOrder = 13;

struct IppiFFTSpec_R_32f;
struct IppiFFTSpec_C_32fc;

// Sizes in bytes of the specification, of the initialisation buffer (0: none is
// needed, a null one is accepted) and of the work buffer.
IppStatus ippiFFTGetSize_R_32f( int orderX, int orderY, int flag, IppHintAlgorithm hint, int* pSizeSpec, int* pSizeInit,
	int* pSizeBuf );
IppStatus ippiFFTGetSize_C_32fc( int orderX, int orderY, int flag, IppHintAlgorithm hint, int* pSizeSpec, int* pSizeInit,
	int* pSizeBuf );
// Fills the specification in pSpec (pSizeSpec bytes); ippStsMemAllocErr when
// FFTW cannot plan the size.
IppStatus ippiFFTInit_R_32f( int orderX, int orderY, int flag, IppHintAlgorithm hint, IppiFFTSpec_R_32f* pSpec, Ipp8u* pMemInit );
IppStatus ippiFFTInit_C_32fc( int orderX, int orderY, int flag, IppHintAlgorithm hint, IppiFFTSpec_C_32fc* pSpec, Ipp8u* pMemInit );

// Steps are the distances between rows in bytes, at least the row's bytes.
// Source and destination may be the same array.
IppStatus ippiFFTFwd_CToC_32fc_C1R( const Ipp32fc* pSrc, int srcStep, Ipp32fc* pDst, int dstStep, const IppiFFTSpec_C_32fc* pSpec,
	Ipp8u* pBuffer );
IppStatus ippiFFTInv_CToC_32fc_C1R( const Ipp32fc* pSrc, int srcStep, Ipp32fc* pDst, int dstStep, const IppiFFTSpec_C_32fc* pSpec,
	Ipp8u* pBuffer );
IppStatus ippiFFTFwd_RToPack_32f_C1R( const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep, const IppiFFTSpec_R_32f* pSpec,
	Ipp8u* pBuffer );
IppStatus ippiFFTInv_PackToR_32f_C1R( const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep, const IppiFFTSpec_R_32f* pSpec,
	Ipp8u* pBuffer );

// The packed spectrum of a size (powers of two) as the full complex spectrum,
// and the full spectrum back to the packed one (its redundant half unread).
IppStatus ippiPackToCplxExtend_32f32fc_C1R( const Ipp32f* pSrc, int srcStep, IppiSize srcSize, Ipp32fc* pDst, int dstStep );
IppStatus ippiCplxExtendToPack_32fc32f_C1R( const Ipp32fc* pSrc, int srcStep, IppiSize srcSize, Ipp32f* pDst, int dstStep );

namespace Ipp::Testing {

// While set, FFTW plans are refused, as when FFTW cannot plan a size.
void SetPlanFailure( bool fail );

} // namespace Ipp::Testing
