// The result of a skew search: the main skew angle, the candidate angles and
// the attribute word of evidence bits the search used. The skew-angles finder
// makes one per search; the image document builds, stores and turns them.
#pragma once

#include "image/metadata/BinaryAttributes.h"

#include "framework/Containers.h"
#include "framework/Rational.h"

#include <cstdint>

namespace Image {

// Attribute bits 0 to 6: the evidence a search was asked to use (black squares
// in horizontal and vertical pairs, horizontal and vertical separator lines,
// horizontal and vertical text lines, the page's 2-D FFT).
constexpr uint32_t SkewEvidenceBits = 0x7F;

class ISkewAngles : public IBinaryAttributes {
public:
	// The main angle in degrees.
	virtual Twk::rational GetAngle() const = 0;
	// Replaces the caller's array by a copy of the candidate angles.
	virtual void GetAngles( Twk::CArray<Twk::rational>& angles ) const = 0;
	// True for a list of 0 or 1 angles. An empty list must go with a main angle
	// of 0, a single angle must equal the main angle (internal error otherwise).
	virtual bool HasSingleAngle() const = 0;
};

// Registered as "Image.SkewAnglesClass" (an empty record).
class CSkewAngles : public CBinaryAttributesImpl<ISkewAngles> {
public:
	CSkewAngles() = default;

	Twk::rational GetAngle() const override { return mainAngle; }
	void GetAngles( Twk::CArray<Twk::rational>& result ) const override { result = angles; }
	bool HasSingleAngle() const override;

	// Sets the list and the main angle; a single angle that differs from the
	// main angle is an internal error that leaves the record unchanged.
	void SetAngles( const Twk::CArray<Twk::rational>& newAngles, Twk::rational newMainAngle );

	// Record, version 1: the version, the attribute word (int32, from version
	// 1 on), the main angle, an int32 count and the angles (rationals as
	// numerator and denominator). Storing an angle without an evidence bit is
	// an internal error. Loading: a negative count or a short record is a bad
	// archive; a zero denominator, a single angle unequal to the main angle or
	// (version 1) angles without an evidence bit break the record's rules and
	// give the bad-archive-version error. A failed load keeps what it read.
	void Serialize( Twk::CArchive& archive ) override;

private:
	Twk::rational mainAngle;
	Twk::CArray<Twk::rational> angles;

	bool HoldsAngle() const { return !angles.empty() || mainAngle.Numerator() != 0; }
	void Store( Twk::CArchive& archive ) const;
	void Load( Twk::CArchive& archive );
};

} // namespace Image
