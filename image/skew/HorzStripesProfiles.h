// Stripe profiles of the text skew search: an image whose text lines run
// from top to bottom is cut into stripes of 15 rows, and each stripe is
// projected onto the x axis along lines slanted by a search angle, one
// column-sum profile per stripe. The text skew finder computes them once per
// analysed image for the search angles; the band skew analyzer shifts and
// adds them into zone profiles at any trial angle.
#pragma once

#include "framework/Object.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Image {

class IImage;

class CHorzStripesProfiles {
public:
	static constexpr int StripeHeight = 15;

	struct CStripe {
		int32_t FirstValue = 0;
		int32_t FirstRow = 0;
	};

	// Fills the object once from a black-white or gray image: value i of a
	// stripe is the darkness (0 to 255 a pixel) summed over its rows r along
	// the line on which x + (r - 7) tan(angle) is constant, shifted by the
	// shift origin. Internal error when calculated already or for another
	// colour type.
	void Calculate( IImage* image, double angle );
	// Fills count objects, object i at angles[i], reading each row of the
	// image once: the values of Calculate on each.
	static void CalculateTogether( CHorzStripesProfiles* const* profiles, const double* angles, int count, IImage* image );

	bool IsCalculated() const { return calculated; }
	double GetAngle() const { return angle; }
	int GetStripeCount() const { return static_cast<int>( stripes.size() ); }
	// The first row of stripe 0 (the stripes are centred in the height).
	int GetFirstRow() const { return stripes.empty() ? 0 : stripes.front().FirstRow; }
	int GetStripeFirstRow( int stripe ) const { return stripes[static_cast<size_t>( stripe )].FirstRow; }
	const float* GetStripeValues( int stripe ) const { return values.get() + stripes[static_cast<size_t>( stripe )].FirstValue; }
	// Values per stripe: the width and the largest in-stripe shift.
	int GetProfileLength() const { return profileLength; }
	int GetWidth() const { return width; }
	// Minus the smaller of the two end shifts.
	double GetShiftOrigin() const { return shiftOrigin; }
	// The in-stripe shifts of rows 0 to 14, counted from 0.
	const std::vector<int>& GetShifts() const { return shifts; }

private:
	bool calculated = false;
	double angle = 0;
	// Every value is written by the calculation: not cleared first.
	std::unique_ptr<float[]> values;
	std::vector<CStripe> stripes;
	int profileLength = 0;
	int width = 0;
	double shiftOrigin = 0;
	std::vector<int> shifts;

	// The geometry of the angle: shifts, length, stripes and the values' room.
	void Prepare( IImage* image, double angle );
};

// The profiles of an analysed image, one per search angle in ascending order.
using CHorzStripesProfileSet = std::vector<std::unique_ptr<CHorzStripesProfiles>>;

// The search angles: i * m / k for i from -k to k with m = 25 (12 with the
// narrow range) and k = ceil(m / 5).
std::vector<double> StripeSearchAngles( bool narrowRange );

// Empties the set and fills it with one calculated object per search angle.
void CalculateHorzStripesProfiles( CHorzStripesProfileSet& set, IImage* image, bool narrowRange );

} // namespace Image
