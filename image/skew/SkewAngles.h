// The skew-angles record: the main skew angle of a page, the candidate angles
// of the search and the evidence word of the search ("Image.SkewAnglesClass").
#pragma once

#include "image/document/BinaryAttributes.h"

#include "framework/Containers.h"
#include "framework/Rational.h"

namespace Image {

// Evidence bits 0 to 6 of the attribute word: the kinds of evidence searched.
constexpr uint32_t SkewEvidenceBits = 0x7F;

class ISkewAngles : public IBinaryAttributes {
public:
	// The main angle in degrees.
	virtual Twk::rational GetAngle() const = 0;
	virtual void GetAngles( Twk::CArray<Twk::rational>& angles ) const = 0;
	// True for no angle or one angle.
	virtual bool HasSingleAngle() const = 0;
};

class CSkewAngles : public CBinaryAttributesImpl<ISkewAngles> {
public:
	CSkewAngles() = default;

	Twk::rational GetAngle() const override { return angle; }
	void GetAngles( Twk::CArray<Twk::rational>& result ) const override { result = angles; }
	bool HasSingleAngle() const override;

	// A list of exactly one angle that differs from the main angle is an
	// internal error.
	void SetAngles( const Twk::CArray<Twk::rational>& list, const Twk::rational& mainAngle );

	// Record of version 1: attribute word, main angle, count, angles.
	void Serialize( Twk::CArchive& archive ) override;

private:
	Twk::rational angle;
	Twk::CArray<Twk::rational> angles;

	bool HoldsAngle() const { return !angles.empty() || angle.Numerator() != 0; }
};

} // namespace Image
