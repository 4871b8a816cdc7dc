// Page hypotheses and their classifier: a quadrangle the host takes for the
// page of an image, with a count the host fills in, graded by the checks the
// caller selects: the count, the text objects against the quadrangle, the
// host's check value, and the network check of the cut-out page. Classes: 0
// accepted, 1 doubtful, 2 rejected (final).
#pragma once

#include "framework/Geometry.h"
#include "framework/Object.h"
#include "framework/String.h"

#include <array>
#include <cstdint>
#include <optional>

namespace Image {

class IImage;
class IDetectedObjectsCollection;
class ICompoundCoordinatesConverter;

// "Image.PageHypothesis". Corners in the order the crop text checker and the
// single-page crop read them: top-left, top-right, bottom-right, bottom-left.
class IPageHypothesis : public virtual Twk::IObject {
public:
	virtual void GetCorners( std::array<Twk::CPoint, 4>& corners ) const = 0;
	virtual void SetCorners( const std::array<Twk::CPoint, 4>& corners ) = 0;
	virtual int32_t GetCount() const = 0;
	virtual void SetCount( int32_t count ) = 0;
};

// The check bits.
enum TPageHypothesisCheck : uint32_t {
	PHC_Count = 1u << 0,
	PHC_Text = 1u << 1,
	PHC_CheckValue = 1u << 2,
	PHC_Network = 1u << 3,
};

// "Image.PageHypothesisClassificationParams": the checks (none by default),
// the page's detected text objects (null), the check value (-1, not set).
class IPageHypothesisClassificationParams : public virtual Twk::IObject {
public:
	virtual void GetChecks( uint32_t& checks ) const = 0;
	virtual void SetChecks( uint32_t checks ) = 0;
	virtual Twk::CPtr<IDetectedObjectsCollection> GetDetectedObjects() const = 0;
	virtual void SetDetectedObjects( IDetectedObjectsCollection* objects ) = 0;
	virtual int32_t GetCheckValue() const = 0;
	virtual void SetCheckValue( int32_t value ) = 0;
};

// The class, and for an accepted hypothesis that passed the network check
// the cut-out page with its converter from the image.
class IPageHypothesisClassificationResult : public virtual Twk::IObject {
public:
	virtual int32_t GetClass() const = 0;
	virtual void SetClass( int32_t value ) = 0;
	virtual Twk::CPtr<IImage> GetPageImage() const = 0;
	virtual void SetPageImage( IImage* image ) = 0;
	virtual Twk::CPtr<ICompoundCoordinatesConverter> GetPageConverter() const = 0;
	virtual void SetPageConverter( ICompoundCoordinatesConverter* converter ) = 0;
};

// "Image.PageHypothesisClassifier", stateless.
class IPageHypothesisClassifier : public virtual Twk::IObject {
public:
	// A new result; the checks run in bit order. Internal errors: a null
	// argument, a text checker answer other than 0 to 2.
	virtual Twk::CPtr<IPageHypothesisClassificationResult> Classify( IImage* image, IPageHypothesis* hypothesis,
		IPageHypothesisClassificationParams* params ) = 0;
};

class CPageHypothesis : public IPageHypothesis {
public:
	void GetCorners( std::array<Twk::CPoint, 4>& result ) const override { result = corners; }
	void SetCorners( const std::array<Twk::CPoint, 4>& value ) override { corners = value; }
	int32_t GetCount() const override { return count; }
	void SetCount( int32_t value ) override { count = value; }

private:
	std::array<Twk::CPoint, 4> corners{};
	int32_t count = 0;
};

class CPageHypothesisClassificationParams : public IPageHypothesisClassificationParams {
public:
	CPageHypothesisClassificationParams();
	~CPageHypothesisClassificationParams() override;

	void GetChecks( uint32_t& result ) const override { result = checks; }
	void SetChecks( uint32_t value ) override { checks = value; }
	Twk::CPtr<IDetectedObjectsCollection> GetDetectedObjects() const override;
	void SetDetectedObjects( IDetectedObjectsCollection* objects ) override;
	int32_t GetCheckValue() const override { return checkValue; }
	void SetCheckValue( int32_t value ) override { checkValue = value; }

private:
	uint32_t checks = 0;
	Twk::CPtr<IDetectedObjectsCollection> detectedObjects;
	int32_t checkValue = -1;
};

class CPageHypothesisClassificationResult : public IPageHypothesisClassificationResult {
public:
	CPageHypothesisClassificationResult();
	~CPageHypothesisClassificationResult() override;

	int32_t GetClass() const override { return pageClass; }
	void SetClass( int32_t value ) override { pageClass = value; }
	Twk::CPtr<IImage> GetPageImage() const override;
	void SetPageImage( IImage* image ) override;
	Twk::CPtr<ICompoundCoordinatesConverter> GetPageConverter() const override;
	void SetPageConverter( ICompoundCoordinatesConverter* converter ) override;

private:
	int32_t pageClass = 0;
	Twk::CPtr<IImage> pageImage;
	Twk::CPtr<ICompoundCoordinatesConverter> pageConverter;
};

// The page network of the network check, and the first score above which it
// accepts a page.
extern const Twk::CUnicodeString CroppedPageModelName;
constexpr float MinAcceptedPageScore = 0.013218f;

// The network check of a cut-out page: the quadrangle rectified with the
// margin of the network's "Offset" metaparameter (a share of the page's
// size), white outside the image, is accepted (class 0) when the network's
// first score is above MinAcceptedPageScore, else rejected (2); a quadrangle
// the single-page crop refuses is class 2 alone. With every corner inside the
// image the result holds the page trimmed by the margin again; its converter
// is the chain from the image to the trimmed page, or to the cut-out page
// when there is none. Internal errors: a null image, a model without
// key-value metaparameters, an "Offset" that is no finite number, a network
// output of other than 2 values.
Twk::CPtr<IPageHypothesisClassificationResult> CroppedPageCheck( IImage* image, const std::array<Twk::CPoint, 4>& corners );
// The trimmed page of a cut-out page of the size: d = round((width + height)
// * offset / 2), halves away from zero, off every side; none when d is
// negative or leaves no pixel.
std::optional<Twk::CRect> TrimmedPageRect( const Twk::CSize& pageSize, double offset );

class CPageHypothesisClassifier : public IPageHypothesisClassifier {
public:
	static constexpr int32_t Accepted = 0;
	static constexpr int32_t Doubtful = 1;
	static constexpr int32_t Rejected = 2;
	// The count that rejects, and the check value below which a hypothesis
	// is doubtful.
	static constexpr int32_t RejectingCount = 4;
	static constexpr int32_t MinCheckValue = 10;

	Twk::CPtr<IPageHypothesisClassificationResult> Classify( IImage* image, IPageHypothesis* hypothesis,
		IPageHypothesisClassificationParams* params ) override;
};

} // namespace Image
