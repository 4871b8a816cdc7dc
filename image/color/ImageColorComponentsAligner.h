// Measures to a fraction of a pixel how far the red, green and blue channels
// of an RGB image are offset against each other on the black pixels of a
// mask, and makes a copy with the channels moved back into register. Three
// pairwise displacements (red to green, red to blue, green to blue) come
// from mean squared differences over a 5 x 5 window of displacements with a
// quadratic surface fitted to each; they are reconciled into one consistent
// set and split into one shift per channel. A work object of one caller.
#pragma once

#include "image/module/Image.h"

namespace Image {

// A channel shift in pixels: the channel shows a feature lying at p at p + shift.
struct CChannelShift {
	double X = 0;
	double Y = 0;
	friend bool operator==( const CChannelShift&, const CChannelShift& ) = default;
};

class CImageColorComponentsAligner {
public:
	// source: RGB, equal resolutions; mask: black-white of the source's size
	// (internal errors otherwise).
	CImageColorComponentsAligner( IImage* source, IImage* mask );

	// True with the three shifts when the measurement is trustworthy: every
	// displacement counted at least 50 times, convex surfaces with curvature
	// ratios below 8, consistent pairwise displacements, all below 1.5
	// pixels. False leaves the outs unchanged.
	bool FindComponentShifts( CChannelShift& red, CChannelShift& green, CChannelShift& blue ) const;
	// A new RGB image of the source's info: each channel read at its shift
	// with bilinear weights of 15 fraction bits where all three channels'
	// neighbours lie inside the image, the luma in all three channels
	// elsewhere. Shifts must be finite (internal error); they are held
	// within one pixel beyond the image's sides.
	Twk::CPtr<IImage> CreateShiftedImage( const CChannelShift& red, const CChannelShift& green, const CChannelShift& blue ) const;

	// Tables of the 25 displacements (dx, dy) in -2..2 at (dy + 2) 5 + dx + 2.
	static constexpr int WindowCells = 25;
	// A least-squares surface ax dx^2 + bx dx + ay dy^2 + by dy + c: the
	// curvatures and the vertex.
	struct CQuadraticFit {
		double Ax = 0;
		double Ay = 0;
		double X0 = 0;
		double Y0 = 0;
	};
	static CQuadraticFit FitQuadratic( const double table[WindowCells] );
	// Steps after the fits of red to green, red to blue and green to blue:
	// the checks, the reconciliation and the split into channel shifts.
	static bool ShiftsFromFits( const CQuadraticFit& redGreen, const CQuadraticFit& redBlue, const CQuadraticFit& greenBlue,
		CChannelShift& red, CChannelShift& green, CChannelShift& blue );

private:
	const Twk::CPtr<IImage> source;
	const Twk::CPtr<IImage> mask;
	int width = 0;
	int height = 0;
	int resolution = 0;

	// The mean squared differences of the three pairs; false when a
	// displacement is counted fewer than 50 times.
	bool measure( double redGreen[WindowCells], double redBlue[WindowCells], double greenBlue[WindowCells] ) const;
};

} // namespace Image
