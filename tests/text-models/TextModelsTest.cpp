// The samples and measures of the text-size models' fitting on rendered
// pages: direction samples of both letter sources and their labels, a fit
// on two pages that tells lines along from lines across on a third, the
// line labels of candidates, the line coverage of records, and the shipped
// models' shapes.
#include "tools/fit/Dataset.h"
#include "tools/fit/Evaluation.h"
#include "tools/fit/LinearFits.h"
#include "tools/text-models/LineCoverage.h"
#include "tools/text-models/TextModelFitting.h"
#include "tools/text-models/TextPageSamples.h"

#include "image/models/PatternsManager.h"
#include "image/text/ConnectedAreaMerger.h"
#include "image/text/TextSizeFinder.h"

#include "platform/ml/ClassicModels.h"

#include "tests/support/ModelInstall.h"
#include "tests/support/RenderedPages.h"
#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using RenderedPages::CPageRequest;
using RenderedPages::TLayout;

CPageRequest Page( TLayout layout, double angle, unsigned seed )
{
	CPageRequest request;
	request.Layout = layout;
	request.Angle = angle;
	request.PointSize = 10;
	request.Photo = true;
	request.Seed = seed;
	return request;
}

class TextModelsTest : public testing::Test {
public:
	static void SetUpTestSuite() { ModelInstall::Uninstall(); }
};

TEST_F( TextModelsTest, DirectionSamplesComeInPairsAndAFitOnTwoPagesTellsTheDirectionOnAThird )
{
	Fit::CDataset fitting( 2 * Image::DirectionProfileBins );
	const CPageRequest pages[] = { Page( TLayout::TwoColumns, -6, 901 ), Page( TLayout::Vertical, 5, 902 ) };
	for( const CPageRequest& request : pages ) {
		for( const auto letters : { TextModels::TLetters::TextSizeRoad, TextModels::TLetters::Plain } ) {
			Fit::CDataset page( 2 * Image::DirectionProfileBins );
			TextModels::AddDirectionSamples( RenderedPages::CachedPage( request ), letters, 2, 0, page );
			// Each letter once along its line and once across it.
			EXPECT_GT( page.Size(), 500u ) << request.Name();
			EXPECT_EQ( page.CountLabel( 1 ), page.CountLabel( 0 ) ) << request.Name();
			fitting.Append( page );
		}
	}
	const Twk::CPtr<Orlix::IModel> model = Fit::MakeLinearModel( Fit::FitLogistic( fitting ) );
	Fit::CDataset apart( 2 * Image::DirectionProfileBins );
	TextModels::AddDirectionSamples( RenderedPages::CachedPage( Page( TLayout::OneColumn, 8, 903 ) ), TextModels::TLetters::TextSizeRoad, 1, 0, apart );
	const double along = 1 - Image::CConnectedAreaMerger::AcrossProbability;
	EXPECT_GT( Fit::EvaluateClassifier( *model, apart, along ).Accuracy(), 0.9 );
}

TEST_F( TextModelsTest, CandidatesOnALineAreLines )
{
	const RenderedPages::CRenderedPage& page = RenderedPages::CachedPage( Page( TLayout::OneColumn, 3, 904 ) );
	const RenderedPages::CTextBox& box = page.Lines[3].Box;
	const double height = std::hypot( box.Corners[3].X - box.Corners[0].X, box.Corners[3].Y - box.Corners[0].Y );
	// A record over the line's box, its image of the given height.
	const auto record = [&box]( double shift, int imageHeight ) {
		Image::CLineComponentImage made;
		made.Image = TransformTests::BlackWhiteImage( cv::Mat::zeros( imageHeight, 200, CV_8UC1 ) );
		made.Quadrangle.emplace();
		for( const RenderedPages::CPointF& c : box.Corners ) {
			made.Quadrangle->Add( Twk::CPoint( static_cast<int>( std::lround( c.X ) ), static_cast<int>( std::lround( c.Y + shift ) ) ) );
		}
		return made;
	};
	EXPECT_TRUE( TextModels::IsOnALine( record( 0, static_cast<int>( height ) ), 1, page ) );
	EXPECT_FALSE( TextModels::IsOnALine( record( 0, static_cast<int>( 3 * height ) ), 1, page ) );
	// Its centre in the margin above the first line.
	EXPECT_FALSE( TextModels::IsOnALine( record( -box.Top, static_cast<int>( height ) ), 1, page ) );
	// Records of a working image at half the page's size.
	Image::CLineComponentImage half = record( 0, static_cast<int>( height / 2 ) );
	for( int i = 0; i < 4; i++ ) {
		half.Quadrangle->SetAt( i, Twk::CPoint( ( *half.Quadrangle )[i].x / 2, ( *half.Quadrangle )[i].y / 2 ) );
	}
	EXPECT_TRUE( TextModels::IsOnALine( half, 2, page ) );
	Image::CLineComponentImage none;
	EXPECT_FALSE( TextModels::IsOnALine( none, 1, page ) );

	Fit::CDataset samples( Image::TextSizeFinder::LineFeatureCount );
	TextModels::AddLineSamples( page, true, 0, samples );
	EXPECT_GT( samples.CountLabel( 1 ), page.Lines.size() / 2 );
	EXPECT_GT( samples.CountLabel( 0 ), 0u );
	TextModels::AddShapeSamples( 8, 1, 1, samples );
	EXPECT_EQ( samples.Select( []( int group ) { return group == 1; } ).CountLabel( 0 ), 8u );
}

TEST_F( TextModelsTest, CoverageCountsInkUnderRecordsOfItsOwnLine )
{
	const RenderedPages::CRenderedPage& page = RenderedPages::CachedPage( Page( TLayout::TwoColumns, -4, 905 ) );
	// Records exactly over the lines' boxes, then moved down by half a line.
	const auto records = [&page]( double shift ) {
		Twk::CArray<Image::CLineComponentImage> made;
		for( const RenderedPages::CTextLine& line : page.Lines ) {
			Image::CLineComponentImage record;
			record.Quadrangle.emplace();
			const double height = std::hypot( line.Box.Corners[3].X - line.Box.Corners[0].X, line.Box.Corners[3].Y - line.Box.Corners[0].Y );
			for( const RenderedPages::CPointF& c : line.Box.Corners ) {
				record.Quadrangle->Add( Twk::CPoint( static_cast<int>( std::lround( c.X ) ), static_cast<int>( std::lround( c.Y + shift * height ) ) ) );
			}
			made.push_back( std::move( record ) );
		}
		return made;
	};
	const TextModels::CLineCoverage exact = TextModels::MeasureLineCoverage( page, records( 0 ) );
	EXPECT_GT( exact.InkShare(), 0.99 );
	EXPECT_EQ( exact.RecordsOffLines(), 0u );
	EXPECT_EQ( exact.LinesCovered( 0.9 ), page.Lines.size() );
	for( size_t r = 0; r < page.Lines.size(); r++ ) {
		EXPECT_EQ( exact.RecordLine[r], static_cast<int>( r ) );
	}
	// Half a line down: each record lies on no line but touches two (the last one's below the page's text).
	const TextModels::CLineCoverage shifted = TextModels::MeasureLineCoverage( page, records( 0.5 ) );
	EXPECT_EQ( shifted.RecordsOffLines(), page.Lines.size() );
	EXPECT_GT( shifted.RecordsAcrossLines(), page.Lines.size() / 2 );
	EXPECT_EQ( shifted.InkShare(), 0 );
	const TextModels::CLineCoverage none = TextModels::MeasureLineCoverage( page, {} );
	EXPECT_EQ( none.InkShare(), 0 );
	EXPECT_EQ( none.LeastLineShare(), 0 );
}

TEST_F( TextModelsTest, TheShippedModelsAreLinearModelsOfTheirFeatures )
{
	const auto manager = Image::CTolvarenCorePatternsManager::Get();
	const auto direction = Twk::CheckedCast<Orlix::CLinearModel>( manager->GetMergeDirectionClassifier() );
	const auto line = Twk::CheckedCast<Orlix::CLinearModel>( manager->GetConnectedComponentsClassifier() );
	EXPECT_EQ( direction->GetFeatureCount(), 2 * Image::DirectionProfileBins );
	EXPECT_EQ( line->GetFeatureCount(), Image::TextSizeFinder::LineFeatureCount );
	EXPECT_EQ( direction->GetClassCount(), 2 );
	EXPECT_EQ( line->GetClassCount(), 2 );
}

} // namespace
