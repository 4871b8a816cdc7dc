// The signal-processing kit's one-dimensional calls under their kit names:
// aligned vectors, the Butterworth low-pass design, IIR filtering with its state
// carried between calls, the running median and multi-rate FIR filtering. The
// black-white contour smoother calls them.
#pragma once

#include "platform/ipp/IppCore.h"

#include <cstdint>

using Ipp8u = uint8_t;
using Ipp32f = float;
using Ipp64f = double;

enum IppDataType {
	ipp8u = 1,
	ipp32f = 13,
	ipp64f = 19,
};

enum IppsIIRFilterType {
	ippButterworth,
	ippChebyshev1,
};

// Error statuses (negative); every call answers ippStsNoErr on success.
constexpr IppStatus ippStsNotSupportedModeErr = -14;
constexpr IppStatus ippStsNullPtrErr = -8;
constexpr IppStatus ippStsSizeErr = -6;
constexpr IppStatus ippStsBadArgErr = -5;
constexpr IppStatus ippStsDivByZeroErr = -10;
constexpr IppStatus ippStsFIRLenErr = -26;
constexpr IppStatus ippStsIIROrderErr = -25;
constexpr IppStatus ippStsFIRMRFactorErr = -29;
constexpr IppStatus ippStsFIRMRPhaseErr = -30;
constexpr IppStatus ippStsMaskSizeErr = -33;
constexpr IppStatus ippStsFilterFrequencyErr = -60;

// Opaque filter states, placed by their init calls in a caller's buffer.
struct IppsIIRState_32f;
struct IppsFIRSpec_32f;

// The highest order that ippsIIRGenLowpass_64f designs.
constexpr int IppMaxIIRGenOrder = 12;

// Vectors aligned to 64 bytes; null when len < 1 or memory is exhausted.
Ipp8u* ippsMalloc_8u( int len );
Ipp32f* ippsMalloc_32f( int len );
// Frees a vector of the calls above; null is allowed.
void ippsFree( void* ptr );

// Rounds each double to the nearest float.
IppStatus ippsConvert_64f32f( const Ipp64f* pSrc, Ipp32f* pDst, int len );

// Low-pass design. rFreq is the cut-off as a fraction of the sampling frequency,
// 0 < rFreq < 0.5; order 1 to IppMaxIIRGenOrder. pTaps receives 2 * (order + 1)
// taps: b0..b[order], then a0..a[order] with a0 = 1. The Butterworth design is the
// bilinear transform (with pre-warped cut-off) of the analog prototype, unit gain
// at zero frequency; ripple is used only by the Chebyshev type, which is not
// provided here (ippStsNotSupportedModeErr).
IppStatus ippsIIRGenGetBufferSize( int order, int* pBufferSize );
IppStatus ippsIIRGenLowpass_64f( Ipp64f rFreq, Ipp64f ripple, int order, Ipp64f* pTaps,
	IppsIIRFilterType filterType, Ipp8u* pBuffer );

// IIR filtering of any order >= 1 with taps in the layout above (a0 must not be
// 0; all taps are divided by it). The state lives in pBuf, of the size that
// ippsIIRGetStateSize_32f reports; pDlyLine (order values) starts the delay line,
// null starts it at zero. ippsIIR_32f carries the delay line from call to call,
// so filtering a sequence in pieces gives the same output as in one call; pSrc
// and pDst may be the same vector.
IppStatus ippsIIRGetStateSize_32f( int order, int* pBufferSize );
IppStatus ippsIIRInit_32f( IppsIIRState_32f** ppState, const Ipp32f* pTaps, int order,
	const Ipp32f* pDlyLine, Ipp8u* pBuf );
IppStatus ippsIIR_32f( const Ipp32f* pSrc, Ipp32f* pDst, int len, IppsIIRState_32f* pState );

// Running median over a window of maskSize samples ending at each sample:
// pDst[n] = median( x[n - maskSize + 1] .. x[n] ). An even mask is made odd by
// subtracting one. The maskSize - 1 samples before pSrc[0] come from pDlySrc,
// or are copies of the edge sample pSrc[0] when it is null; pDlyDst, when not
// null, receives the last maskSize - 1 samples of the input stream (delay line
// followed by pSrc), ready to continue with the next piece. pSrc and pDst may be
// the same vector. O(maskSize + len x log maskSize).
IppStatus ippsFilterMedianGetBufferSize( int maskSize, IppDataType dataType, int* pBufferSize );
IppStatus ippsFilterMedian_32f( const Ipp32f* pSrc, Ipp32f* pDst, int len, int maskSize,
	const Ipp32f* pDlySrc, Ipp32f* pDlyDst, Ipp8u* pBuffer );

// Multi-rate FIR: the input is up-sampled by upFactor (sample j stands at index
// j * upFactor + upPhase, zeros between), filtered by the taps, and down-sampled
// by downFactor (keeping the samples at m * downFactor + downPhase). Each of
// numIters iterations reads downFactor samples and writes upFactor. The delay
// line holds the (tapsLen + upFactor - 1) / upFactor samples before pSrc[0],
// oldest first (null: zeros); pDlyDst, when not null, receives the last samples
// of the input stream in the same layout.
IppStatus ippsFIRMRGetSize( int tapsLen, int upFactor, int downFactor, IppDataType tapsType,
	int* pSpecSize, int* pBufSize );
IppStatus ippsFIRMRInit_32f( const Ipp32f* pTaps, int tapsLen, int upFactor, int upPhase,
	int downFactor, int downPhase, IppsFIRSpec_32f* pSpec );
IppStatus ippsFIRMR_32f( const Ipp32f* pSrc, Ipp32f* pDst, int numIters, IppsFIRSpec_32f* pSpec,
	const Ipp32f* pDlySrc, Ipp32f* pDlyDst, Ipp8u* pBuf );
