// "Image.CheckmarkClassifier": tells what a check box of a form holds. The
// box at a rectangle is narrowed to its ink, centred in a white square three
// times its size and reduced to 64 x 64; the network
// "CheckmarkClassifier.cnnmodel" gives four probabilities, of which class 3
// is the empty box. Created by the host by name.
#pragma once

#include "framework/Geometry.h"
#include "framework/Object.h"

#include <array>
#include <cstdint>
#include <span>

namespace Image {

class IImage;

// The most probable of classes 0 to 2 and their probabilities.
struct CCheckmarkClassification {
	int32_t Class = 0;
	std::array<float, 3> Probabilities{};
};

class ICheckmarkClassifier : public virtual Twk::IObject {
public:
	// The 64 x 64 box image of the rectangle, which must overlap the image:
	// of the image's colour type, gray for a black-white image.
	virtual void PrepareImage( Twk::CPtr<IImage>& prepared, IImage* image, const Twk::CRect& rectangle ) = 0;
	// The class of a prepared 64 x 64 box image.
	virtual void Classify( CCheckmarkClassification& result, IImage* prepared ) = 0;
	// False exactly when the empty box (class 3) is the most probable; the
	// rectangle must lie inside the image.
	virtual bool IsMarked( IImage* image, const Twk::CRect& rectangle ) = 0;
};

class CCheckmarkClassifier : public ICheckmarkClassifier {
public:
	static constexpr int BoxSide = 64;
	static constexpr int ClassCount = 4;
	static constexpr int EmptyClass = 3;
	static const char16_t* const ModelName;

	// Internal errors: no image, a rectangle that misses it; a canvas side
	// past the largest image side is ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG.
	void PrepareImage( Twk::CPtr<IImage>& prepared, IImage* image, const Twk::CRect& rectangle ) override;
	// Internal errors: no image, one of another size, RunCheckmarkNetwork's.
	void Classify( CCheckmarkClassification& result, IImage* prepared ) override;
	// Internal errors: no image, a rectangle not inside it, and those of
	// PrepareImage and RunCheckmarkNetwork.
	bool IsMarked( IImage* image, const Twk::CRect& rectangle ) override;
};

// The rectangle, clipped to the image, narrowed to the ink inside it: about
// a tenth of its ink over the emptiest column (row) trimmed from the sides.
// Internal error for a rectangle that misses the image.
Twk::CRect NarrowCheckmarkRect( IImage* image, const Twk::CRect& rectangle );
// The range [first, end) left of the profile when about a tenth of its excess
// over its least value is trimmed, always from the side that lost less so
// far, keeping at least nine values. Internal error for an empty profile.
void TrimProfile( std::span<const int32_t> profile, int& first, int& end );
// The network's four probabilities for the image. Internal errors: no output
// "ProbsOutput", one of other than four values, values that are not finite
// or do not sum to 1 within 0.001.
void RunCheckmarkNetwork( IImage* image, std::array<float, 4>& probabilities );

} // namespace Image
