/*
 * Judges letter areas and line images, and filters letter arrays by the verdicts. A line image is
 * reduced to one feature vector (sizes against the page, ink densities, run counts and a resampled
 * row profile) that a trained model scores, while areas can also be judged by plain size and
 * density limits. Both judges measure against a page size they hold, so SetImageSize has to come
 * before anything is judged. The filters make that call themselves, then keep or drop each area by
 * comparing its score with LetterScore.
 */
#include "image/text/ConnectedAreaClassifiers.h"

#include "image/model/ImageSize.h"
#include "image/model/RleLine.h"
#include "image/models/ModelReaders.h"
#include "image/models/PatternsManager.h"
#include "image/module/Image.h"
#include "image/toolkit/BWImageOperations.h"
#include "image/toolkit/BWLineAccess.h"
#include "image/transform/TransformerHelpers.h"

#include "platform/ml/Model.h"

#include "framework/Errors.h"

#include <algorithm>
#include <climits>
#include <limits>

namespace Image {

namespace TextSizeFinder {

std::array<double, ProfileBinCount> ResampleProfile( const Twk::CArray<int>& profile )
{
	std::array<double, ProfileBinCount> bins{};
	const int n = static_cast<int>( profile.size() );
	// Up to 128 rows the width is 1, so row i lands in bin i and the bins past the last row stay
	// 0. With 256 rows it is 2, and rows 0 and 1 share bin 0.
	const double width = n > ProfileBinCount ? static_cast<double>( n ) / ProfileBinCount : 1.0;
	std::array<double, ProfileBinCount> upper{};
	double bound = 0;
	for( double& u : upper ) {
		bound += width;
		u = bound;
	}
	for( int i = 0; i < n; i++ ) {
		// The bound found is strictly above i, so a row equal to a bound goes to the next bin: at
		// width 2, row 2 falls in bin 1.
		const auto found = std::upper_bound( upper.begin(), upper.end(), static_cast<double>( i ) );
		if( found == upper.end() ) {
			TWK_INTERNAL_ERROR( "a profile value beyond the bins" );
		}
		bins[static_cast<size_t>( found - upper.begin() )] += profile[static_cast<size_t>( i )];
	}
	double sum = 0;
	for( const double bin : bins ) {
		sum += bin;
	}
	// A blank profile sums to 0, and its bins stay 0 instead of being divided by it.
	if( sum > std::numeric_limits<double>::epsilon() ) {
		for( double& bin : bins ) {
			bin /= sum;
		}
	}
	return bins;
}

namespace {

// Features 0 to 5: the sizes against the page's.
void SetSizeFeatures( Orlix::CFloatVector& features, int w, int h, const Twk::CSize& pageSize )
{
	features[0] = static_cast<float>( h );
	features[1] = static_cast<float>( static_cast<double>( h ) / pageSize.cy );
	features[2] = static_cast<float>( w );
	features[3] = static_cast<float>( static_cast<double>( w ) / pageSize.cx );
	features[4] = static_cast<float>( static_cast<double>( h ) / w );
	features[5] = static_cast<float>( static_cast<double>( std::min( w, h ) ) / std::max( w, h ) );
}

} // namespace

Orlix::CFloatVector CalculateLineImageFeatures( IImage* image, const Twk::CSize& pageSize )
{
	if( image == nullptr ) {
		TWK_INTERNAL_ERROR( "no line image" );
	}
	const Twk::CSize size = BlackWhiteImageSize( image );
	const int w = size.cx;
	const int h = size.cy;
	Twk::CArray<CRleStroke> lines;
	Twk::CArray<int> profile( static_cast<size_t>( h ), 0 );
	int64_t black = 0;
	int64_t runWords = 0;
	int firstMax = INT_MIN;
	int firstMin = INT_MAX;
	// One pass over the rows gathers all that depends on horizontal strokes; the column runs need
	// the strokes of all rows together and are counted after it.
	ForEachRleLine( image, [&]( int y, const CRleStroke* line ) {
		int count = 0;
		const CRleStroke* stroke = line;
		for( ; stroke->Start != RleTerminatorStart; stroke++ ) {
			count += stroke->End - stroke->Start;
		}
		// A blank row has no first stroke and must leave both extremes alone.
		if( line->Start != RleTerminatorStart ) {
			const int first = line->End - line->Start;
			firstMax = std::max( firstMax, first );
			firstMin = std::min( firstMin, first );
		}
		lines.insert( lines.end(), line, stroke + 1 );
		// The terminator counts as a word too: a row with two strokes adds 3 and a blank row adds
		// 1, so the divisor of feature 7 is above 0 even without ink.
		runWords += stroke - line + 1;
		profile[static_cast<size_t>( y )] = count;
		black += count;
	} );
	Twk::CArray<int32_t> columnRuns( static_cast<size_t>( w ) + 1 );
	CountColumnRuns( lines.data(), columnRuns.data(), w, h );
	// Starts from one per column, the counterpart of the terminator counted for each row in
	// runWords.
	int64_t verticalRuns = w;
	for( int x = 0; x < w; x++ ) {
		verticalRuns += columnRuns[static_cast<size_t>( x )];
	}

	Orlix::CFloatVector features( LineFeatureCount );
	SetSizeFeatures( features, w, h, pageSize );
	const double n = static_cast<double>( black );
	features[6] = static_cast<float>( n / ( static_cast<double>( w ) * h ) );
	features[7] = static_cast<float>( n / static_cast<double>( runWords ) / w );
	features[8] = static_cast<float>( n / h );
	features[9] = static_cast<float>( n / static_cast<double>( verticalRuns ) / h );
	features[10] = static_cast<float>( static_cast<double>( verticalRuns ) / w );
	features[11] = static_cast<float>( static_cast<double>( firstMax ) / w );
	features[12] = static_cast<float>( static_cast<double>( firstMin ) / w );
	const std::array<double, ProfileBinCount> bins = ResampleProfile( profile );
	for( int i = 0; i < ProfileBinCount; i++ ) {
		features[ProfileFeatureStart + i] = static_cast<float>( bins[static_cast<size_t>( i )] );
	}
	return features;
}

CConnectedAreaMLClassifier::CConnectedAreaMLClassifier() : model( CTolvarenCorePatternsManager::Get()->GetConnectedComponentsClassifier() ) {}

// A null model is accepted here and becomes an internal error only in Classify.
CConnectedAreaMLClassifier::CConnectedAreaMLClassifier( const Twk::CPtr<Orlix::IModel>& model ) : model( model ) {}

CConnectedAreaMLClassifier::~CConnectedAreaMLClassifier() = default;

double CConnectedAreaMLClassifier::Classify( const Orlix::CFloatVector& features ) const
{
	if( model == nullptr ) {
		TWK_INTERNAL_ERROR( "no line model" );
	}
	Orlix::CClassificationResult result;
	// A refusal and an answer with fewer than two classes both score 0, which also guards the read
	// of class 1 below.
	if( !model->Classify( features.GetDesc(), result ) || result.Probability.size() < 2 ) {
		return 0.0;
	}
	return result.Probability[1];
}

double CConnectedAreaMLClassifier::ClassifyLineImage( IImage* image )
{
	return Classify( CalculateLineImageFeatures( image, pageSize ) );
}

// Fills only features 0 to 6, from the area's sides and PixelCount. No image is read, so the run
// and profile features are not computed.
double CConnectedAreaMLClassifier::ClassifyArea( const CLetterArea& area )
{
	Orlix::CFloatVector features( LineFeatureCount );
	const int w = area.Width();
	const int h = area.Height();
	SetSizeFeatures( features, w, h, pageSize );
	features[6] = static_cast<float>( static_cast<double>( area.PixelCount ) / ( static_cast<double>( w ) * h ) );
	return Classify( features );
}

double CConnectedAreaHeuristicClassifier::ClassifyLineImage( IImage* )
{
	TWK_INTERNAL_ERROR( "line images are not judged by rules" );
}

double CConnectedAreaHeuristicClassifier::ClassifyArea( const CLetterArea& area )
{
	// The fractions compared exactly, by cross products.
	const int64_t w = area.Width();
	// Widened to 64 bits before multiplying, since 9 * w * h can exceed an int: a box of 20000 by
	// 20000 already gives 3.6 billion.
	const int64_t h = area.Height();
	const int64_t pageWidth = pageSize.cx;
	const int64_t pageHeight = pageSize.cy;
	// On a page 1000 wide, a width of 300 passes (3000 against 3000) and 301 fails.
	if( 10 * w > 3 * pageWidth || 10 * h > 3 * pageHeight ) {
		return 0.0;
	}
	if( 1000 * w < pageWidth || 1000 * h < pageHeight ) {
		return 0.0;
	}
	// A box of 20 by 10 fails at 180 black pixels (1800 against 1800) and passes at 179.
	if( 10 * static_cast<int64_t>( area.PixelCount ) >= 9 * w * h ) {
		return 0.0;
	}
	return 1.0;
}

} // namespace TextSizeFinder

namespace {

// The rules return only 0 or 1, so this splits their scores cleanly in two.
constexpr double LetterScore = 0.5;

} // namespace

// Judges by the PixelCount each area already carries. The caller's array keeps its length, and the
// entries that were kept have been moved from, so it should not be read as a list of letters
// afterwards.
Twk::CArray<CLetterArea> FilterAreasCopying( IImage* page, Twk::CArray<CLetterArea>& areas )
{
	TextSizeFinder::CConnectedAreaHeuristicClassifier classifier;
	classifier.SetImageSize( ImageSizeOf( page ) );
	Twk::CArray<CLetterArea> kept;
	for( CLetterArea& area : areas ) {
		if( classifier.ClassifyArea( area ) >= LetterScore ) {
			kept.push_back( std::move( area ) );
		}
	}
	return kept;
}

void FilterAreasRecounting( Twk::CArray<CLetterArea>& areas, IImage* page )
{
	TextSizeFinder::CConnectedAreaHeuristicClassifier classifier;
	classifier.SetImageSize( BlackWhiteImageSize( page ) );
	// Runs from the back so that an erase shifts only areas already judged; the indices still to
	// come stay valid.
	for( size_t i = areas.size(); i-- > 0; ) {
		// The fresh count goes into a copy made for the judgement, which leaves the PixelCount of
		// a kept area as it was.
		CLetterArea copy( areas[i], 0 );
		const Twk::CPtr<IImage> cut = CutRect( page, areas[i], nullptr );
		copy.PixelCount = GetBlackPixelCount( cut.Ptr() );
		if( classifier.ClassifyArea( copy ) < LetterScore ) {
			areas.erase( areas.begin() + static_cast<std::ptrdiff_t>( i ) );
		}
	}
}

void FilterAreasRecounting( CLetterAreasBuilder& context, IImage* black, IImage* white )
{
	FilterAreasRecounting( context.BlackAreas(), black );
	FilterAreasRecounting( context.WhiteAreas(), white );
}

} // namespace Image
