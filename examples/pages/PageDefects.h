// Defects of a photographed or scanned page for the quality tests, benchmarks
// and the host's quality sample: a Gaussian blur, seeded Gaussian noise, and a
// glare spot, a soft bright ellipse whose light washes the page out (the text
// shows through it at reduced contrast), with its centre, axes and angle as
// truth. Pages are gray bytes row by row, as the rendered pages hold them
// (darkness: 0 white paper, 255 full black).
#pragma once

#include <cstdint>
#include <vector>

namespace PageDefects {

// A separable Gaussian blur of a float plane, row by row: the kernel
// exp (-x^2 / 2 sigma^2) over a radius of ceil (3 sigma) (at least 1),
// normalised, the nearest row or column repeated outside. Nothing for a sigma
// of 0 or less.
void BlurPlane( std::vector<float>& plane, int width, int height, double sigma );

// The page blurred so, rounded to bytes.
std::vector<uint8_t> Blurred( const std::vector<uint8_t>& gray, int width, int height, double sigma );

// The page with noise of the given deviation added to every pixel, drawn from
// the seed, rounded and held to 0 ... 255.
std::vector<uint8_t> WithNoise( const std::vector<uint8_t>& gray, int width, int height, double sigma, unsigned seed );

// A glare spot. At a pixel whose elliptical radius is r (1 on the ellipse of
// the two semi-axes, the first along Angle, clockwise from the x axis with y
// down) the light is L (r) = 2^-(r^2): half its strength on the ellipse, a
// bright core with a smooth fall-off; the darkness d becomes
// d (1 - Strength L (r)), so that paper and ink alike lighten and the ink's
// contrast falls by Strength at the centre.
struct CGlareSpot {
	double CentreX = 0;
	double CentreY = 0;
	double SemiAxisA = 1;
	double SemiAxisB = 1;
	double AngleDegrees = 0;
	// 0 to 1.
	double Strength = 0.97;
};

// Adds the spot to the page in place.
void AddGlare( std::vector<uint8_t>& gray, int width, int height, const CGlareSpot& spot );

} // namespace PageDefects
