// Judges of the text-size finder: whether a letter area is a plausible letter
// (fixed rules on its size and density) and whether the image of a line
// candidate shows a text line (a trained classic model on 141 features of the
// image), with the two letter filters built on the rules.
#pragma once

#include "image/text/LetterAreas.h"

#include "platform/ml/FloatVector.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"

#include <array>

namespace Orlix {
class IModel;
}

namespace Image {

class IImage;

class IPrivateConnectedAreaClassifier : public virtual Twk::IObject {
public:
	// The page the judged objects come from.
	virtual void SetImageSize( const Twk::CSize& size ) = 0;
	// The probability that the black-white image shows a text line.
	virtual double ClassifyLineImage( IImage* image ) = 0;
	// The score that the area is a letter.
	virtual double ClassifyArea( const CLetterArea& area ) = 0;
};

namespace TextSizeFinder {

constexpr int LineFeatureCount = 141;
constexpr int ProfileBinCount = 128;
// Index of the first profile bin among the features.
constexpr int ProfileFeatureStart = 13;

// The row profile spread over 128 bins: value i into the first bin whose
// upper bound (width n / 128 above 128 values, else 1) exceeds i; divided by
// the sum when that exceeds the double epsilon.
std::array<double, ProfileBinCount> ResampleProfile( const Twk::CArray<int>& profile );

// The 141 features of a black-white line image on a page of the size
// (internal error for a missing or other image).
Orlix::CFloatVector CalculateLineImageFeatures( IImage* image, const Twk::CSize& pageSize );

// Scores line images with "Image.ConnectedComponentsClassifier.imodel".
class CConnectedAreaMLClassifier : public IPrivateConnectedAreaClassifier {
public:
	// The model from the process-wide model cache.
	CConnectedAreaMLClassifier();
	// The model given (tests, tools).
	explicit CConnectedAreaMLClassifier( const Twk::CPtr<Orlix::IModel>& model );
	~CConnectedAreaMLClassifier() override;

	void SetImageSize( const Twk::CSize& size ) override { pageSize = size; }
	double ClassifyLineImage( IImage* image ) override;
	double ClassifyArea( const CLetterArea& area ) override;

	// Class 1's probability of the features, 0 when the model declines.
	double Classify( const Orlix::CFloatVector& features ) const;

private:
	Twk::CSize pageSize;
	Twk::CPtr<Orlix::IModel> model;
};

// Letters no larger than 3/10 of the page on either side, no smaller than
// 1/1000 of it on either side, and less than 9/10 black score 1, others 0.
class CConnectedAreaHeuristicClassifier : public IPrivateConnectedAreaClassifier {
public:
	void SetImageSize( const Twk::CSize& size ) override { pageSize = size; }
	// Not supported: internal error.
	double ClassifyLineImage( IImage* image ) override;
	double ClassifyArea( const CLetterArea& area ) override;

private:
	Twk::CSize pageSize;
};

} // namespace TextSizeFinder

// The areas scoring at least 0.5 against the page's size, moved out in order.
Twk::CArray<CLetterArea> FilterAreasCopying( IImage* page, Twk::CArray<CLetterArea>& areas );
// The builder's black areas judged with their black pixels recounted in
// black inside their rectangles, the white areas in white; those scoring
// below 0.5 removed, the kept ones keeping their own counts.
void FilterAreasRecounting( CLetterAreasBuilder& context, IImage* black, IImage* white );
// One array of the recounting filter.
void FilterAreasRecounting( Twk::CArray<CLetterArea>& areas, IImage* page );

} // namespace Image
