// The page classifiers end to end with the models that tools/page-models
// fitted on our rendered samples, as the build installs them in the shared
// package: sheets, blocks and boxes that the fitting never saw, each gray
// page also given as its RGB twin.
#include "tools/page-models/PageModelFitting.h"
#include "tools/page-models/PageSamples.h"

#include "image/forms/CheckmarkClassifier.h"
#include "image/quality/TranslucentTextPageClassifier.h"
#include "image/quality/TypographicRasterClassifier.h"

#include "tests/support/ModelInstall.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using PageModels::MatImage;
using PageModels::RgbTwin;

// Measures the three page classifiers, with the models from the shared package, on rendered
// samples whose right answer is known from the request. Sheets must each be judged right, while
// blocks and check boxes are counted and held to a minimum share, since a fitted model may miss
// some. Each gray sample is also given as its RGB twin, and both must get the same answer, right
// or wrong. The counts are printed before they are checked, so a failing run shows how far off it
// was.
class FittedModelsTest : public testing::Test {
public:
	// A model that an earlier suite left installed would be found before the shared package's, so
	// it is removed first.
	static void SetUpTestSuite() { ModelInstall::Uninstall(); }
};

// The cast comes before the division, or 3 of 4 would give 0 and not 0.75. With 0 of 0 the result
// is NaN, which fails the comparisons below, so a sample without any screens cannot pass.
double Share( int part, int whole )
{
	return static_cast<double>( part ) / whole;
}

TEST_F( FittedModelsTest, ShowThroughSheetsAreTranslucentAndCleanOnesAreNot )
{
	Image::CTranslucentTextPageClassifier classifier;
	// Seeds apart from the fitting's and the judging's; three of each kind.
	for( const PageModels::CSheetRequest& request : PageModels::SheetRequests( 700, 6 ) ) {
		SCOPED_TRACE( testing::Message() << "sheet " << request.Front.Seed << ", show-through " << request.ShowThrough.InkShare );
		const cv::Mat gray = PageModels::RenderSheet( request ).Gray;
		const bool verdict = classifier.IsTranslucentTextPage( MatImage( gray ).Ptr() );
		EXPECT_EQ( verdict, request.IsTranslucent() );
		// Compared with the gray verdict and not with the request, so a difference between the
		// colour types is reported on its own.
		EXPECT_EQ( classifier.IsTranslucentTextPage( MatImage( RgbTwin( gray ) ).Ptr() ), verdict );
	}
}

TEST_F( FittedModelsTest, ScreenedBlocksAreFlaggedAndOthersAreNot )
{
	Image::CTypographicRasterClassifier classifier;
	const std::vector<PageModels::CBlockSample> blocks = PageModels::RasterBlocks( 50000, 96 );
	int right = 0;
	int screened = 0;
	int screenedFlagged = 0;
	for( const PageModels::CBlockSample& block : blocks ) {
		const Twk::CArray<Twk::CRect> whole = { Twk::CRect( 0, 0, block.Gray.cols, block.Gray.rows ) };
		Twk::CArray<int32_t> flags;
		classifier.Classify( MatImage( block.Gray ).Ptr(), whole, flags );
		// One rectangle covering the whole block has to give one flag; the test stops here
		// otherwise, as flags[0] is read next.
		ASSERT_EQ( flags.size(), 1u );
		const bool isScreen = block.Kind == RenderedPages::TBlockKind::Screened;
		// Counts agreement in both directions: a flagged screen and an unflagged block of another
		// kind are both right.
		right += ( flags[0] == 1 ) == isScreen ? 1 : 0;
		screened += isScreen ? 1 : 0;
		screenedFlagged += isScreen && flags[0] == 1 ? 1 : 0;
		Twk::CArray<int32_t> twinFlags;
		classifier.Classify( MatImage( RgbTwin( block.Gray ) ).Ptr(), whole, twinFlags );
		EXPECT_EQ( twinFlags, flags );
	}
	std::printf( "%d of %zu blocks right, %d of %d screens flagged\n", right, blocks.size(), screenedFlagged, screened );
	EXPECT_GT( Share( right, static_cast<int>( blocks.size() ) ), 0.85 );
	// Checked apart from the overall share, which could stay high with many screens missed if the
	// other blocks were judged well.
	EXPECT_GT( Share( screenedFlagged, screened ), 0.8 );
}

TEST_F( FittedModelsTest, MarkedAndEmptyBoxesAreToldApart )
{
	Image::CCheckmarkClassifier classifier;
	const std::vector<RenderedPages::CCheckBoxRequest> requests = PageModels::CheckBoxRequests( 60000, 80 );
	int marksRight = 0;
	int classesRight = 0;
	int marked = 0;
	for( size_t i = 0; i < requests.size(); i++ ) {
		const RenderedPages::CCheckBox box = RenderedPages::RenderCheckBox( requests[i] );
		// Turns position and size into left, top, right and bottom.
		const Twk::CRect given( box.Given.x, box.Given.y, box.Given.x + box.Given.width, box.Given.y + box.Given.height );
		// Gray, black-white and RGB pages in turn.
		const Twk::CPtr<Image::IImage> image = PageModels::CheckBoxImage( box, i );
		const bool isMarked = requests[i].Mark != RenderedPages::TCheckMark::Empty;
		const bool answer = classifier.IsMarked( image.Ptr(), given );
		marksRight += answer == isMarked ? 1 : 0;
		// The class is judged for marked boxes only, so the share below is taken of the marks and
		// not of all boxes.
		if( isMarked ) {
			marked++;
			Twk::CPtr<Image::IImage> prepared;
			classifier.PrepareImage( prepared, image.Ptr(), given );
			Image::CCheckmarkClassification classification;
			classifier.Classify( classification, prepared.Ptr() );
			// The enumeration's values are compared with class numbers directly, so the two orders
			// have to stay the same.
			classesRight += classification.Class == static_cast<int32_t>( requests[i].Mark ) ? 1 : 0;
		}
		// Uses the gray rendering for each box, whatever colour type the counted page had.
		EXPECT_EQ( classifier.IsMarked( MatImage( RgbTwin( box.Gray ) ).Ptr(), given ), classifier.IsMarked( MatImage( box.Gray ).Ptr(), given ) )
			<< "box " << i;
	}
	std::printf( "%d of %zu boxes told marked or empty right, %d of %d marks of the right class\n", marksRight, requests.size(), classesRight,
		marked );
	EXPECT_GT( Share( marksRight, static_cast<int>( requests.size() ) ), 0.95 );
	EXPECT_GT( Share( classesRight, marked ), 0.9 );
}

} // namespace
