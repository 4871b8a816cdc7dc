// "Image.TextSizeFinder": the typical height of the text of a page in the
// page's pixels. The page is reduced to a black-white working image; its
// letters of both polarities, filtered by rules, are merged into line
// candidates; a trained model keeps the likely text lines, whose core bands
// fill a weighted histogram of heights; its chosen peak is mapped back to the
// page. A second interface hands out the candidates before classification.
#pragma once

#include "image/text/ConnectedAreaClassifiers.h"
#include "image/text/ConnectedAreaMerger.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"
#include "framework/Rational.h"
#include "framework/Thread.h"

namespace Image {

class IImage;
class ICompoundCoordinatesConverter;

struct CTextSizeFinderDetails {
	// From the source image to the working image.
	Twk::CPtr<ICompoundCoordinatesConverter> Converter;
	// The merger's records, in its order, unclassified and without bands.
	Twk::CArray<CLineComponentImage> LineCandidates;
	Twk::CPtr<IImage> WorkingImage;
};

class ITextSizeFinder : public virtual Twk::IObject {
public:
	// The text size in the source's pixels, or -1 when none can be given.
	virtual int FindTextSize( IImage* image ) = 0;
};

class IPrivateTextSizeFinder : public virtual Twk::IObject {
public:
	// The pipeline up to the merger; the record's contents are replaced.
	virtual void FindTextSizeDetails( IImage* image, CTextSizeFinderDetails& details ) = 0;
};

// The weighted histogram of the core-band heights of kept line records.
class CTextSizeFinderHistogramBuilder {
public:
	// False without records. Bands come from the records' rectangles and
	// weigh ln( long side / short side ) x score.
	bool Build( const Twk::CArray<CLineComponentImage>& records );
	// The smoothed histogram's first peak, or a local maximum from 7 up
	// below it that reaches 0.7 of it.
	static int ChooseSize( const Twk::CArray<double>& smoothed );
	// Three-tap Gaussian (sigma 0.71), rounded; ends and entries of exactly
	// 0 or 1 give 0.
	static Twk::CArray<double> Smooth( const Twk::CArray<double>& raw );

	const Twk::CArray<double>& Raw() const { return raw; }
	const Twk::CArray<double>& Smoothed() const { return smoothed; }
	int AddedCount() const { return addedCount; }

private:
	Twk::CArray<double> raw;
	Twk::CArray<double> smoothed;
	int addedCount = 0;
};

// The working-image reduction of a page of the size: 1 up to 3686400 pixels,
// else the fraction nearest to 1920 / sqrt( w x h ) within 1e-6.
Twk::rational CalculateReductionFactor( const Twk::CSize& size );
// The sides times the factor, each rounded half up.
Twk::CSize CalculateWorkingSize( const Twk::CSize& size, const Twk::rational& factor );
// True when both working sides lie within 1 and 32511.
bool IsWorkingSizeValid( const Twk::CSize& workingSize );
// The distance in the chain's source between the backward images of (0, 0)
// and (0, size), rounded half away from zero.
int MapSizeToSource( const ICompoundCoordinatesConverter* chain, int size );
// True when more than 3/4 of the black-white image is black.
bool IsMostlyBlack( IImage* image );

class CTextSizeFinder : public ITextSizeFinder, public IPrivateTextSizeFinder {
public:
	static constexpr int WorkingAreaLimit = 3686400;
	static constexpr int WorkingSideLimit = 32512;
	static constexpr int UnequalResolution = 300;
	static constexpr double LineProbability = 0.6;

	// The line model from the model cache.
	CTextSizeFinder();
	explicit CTextSizeFinder( const Twk::CPtr<Orlix::IModel>& lineModel );

	// Calls on one object from several threads run one after the other.
	int FindTextSize( IImage* image ) override;
	void FindTextSizeDetails( IImage* image, CTextSizeFinderDetails& details ) override;

	// The working images of the last call.
	const Twk::CPtr<IImage>& WorkingImage() const { return workingImage; }
	const Twk::CPtr<IImage>& InvertedWorkingImage() const { return invertedWorkingImage; }
	const Twk::CPtr<IImage>& FilteredWorkingImage() const { return filteredWorkingImage; }

private:
	// One call at a time: a call keeps its state in the members, so a second
	// caller waits for the first.
	Twk::CCriticalSection callSection;
	TextSizeFinder::CConnectedAreaMLClassifier lineClassifier;
	Twk::CPtr<IImage> workingImage;
	Twk::CPtr<IImage> invertedWorkingImage;
	Twk::CPtr<IImage> filteredWorkingImage;

	// Fills the converter and the three images; false when the working size
	// is outside the limits.
	bool PrepareWorkingImage( IImage* source, CTextSizeFinderDetails& details );
};

} // namespace Image
