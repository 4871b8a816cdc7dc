// The texture smoother and colour inpainting on pool threads: results equal
// to one thread's, thread counts bounded by the pieces and the processor,
// errors of a band or plane task raised to the caller, and no pool thread
// left when the call returns.
#include "image/binarization/Inpainting.h"
#include "image/binarization/TextureSmoothFilter.h"
#include "image/binarization/TextureSmoother.h"
#include "image/model/ImageInfo.h"
#include "image/module/ImageServices.h"
#include "image/transform/Algorithm.h"

#include "core/drennix/runtime/DrennixIds.h"

#include "tests/support/TestSupport.h"
#include "tests/transform/TransformFixtures.h"

#include <gtest/gtest.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <thread>

namespace {

using TransformTests::BlackWhiteImage;
using TransformTests::ImageMat;
using TransformTests::RandomRaster;
using TransformTests::RasterImage;
using TransformTests::SameMat;

// OpenCV runs on the calling thread here, so that the process's threads are
// the pools' alone.
const bool OpenCvSequential = ( cv::setNumThreads( 0 ), true );

// hardware_concurrency may return 0 when the count is unknown. The floor of one keeps the pool
// size expected in BandThreadsAreBoundedAndEndWithTheCall from falling to -1.
int HardwareThreads()
{
	return static_cast<int>( std::max( 1u, std::thread::hardware_concurrency() ) );
}

// The threads of this process.
int ProcessThreads()
{
	int count = 0;
	DIR* tasks = opendir( "/proc/self/task" );
	// -1 cannot be a real count, so a caller that first asserts a positive count stops here
	// instead of comparing two failures as equal.
	if( tasks == nullptr ) {
		return -1;
	}
	while( const dirent* entry = readdir( tasks ) ) {
		// The directory holds one numerically named entry per thread; the test on the first
		// character leaves out "." and "..".
		count += entry->d_name[0] != '.' ? 1 : 0;
	}
	closedir( tasks );
	return count;
}

// The threads of this process once those that ended have left it: a joined
// thread can stay listed for a moment after its join returned.
int ProcessThreadsSettledTo( int expected )
{
	int count = ProcessThreads();
	// Waits at most 200 times 10 ms, about two seconds, and not at all when the count is already
	// at or below the expected one. A thread that really stays behind is still in the returned
	// count, so the caller's comparison fails rather than hangs.
	for( int i = 0; i < 200 && count > expected; i++ ) {
		std::this_thread::sleep_for( std::chrono::milliseconds( 10 ) );
		count = ProcessThreads();
	}
	return count;
}

// Runs the smoother by its registered name, with the thread count passed through its parameter
// object, so the tests take the same path as a caller of the algorithm.
cv::Mat Smooth( const cv::Mat& mat, int threads )
{
	const Twk::CPtr<Image::IImage> image = RasterImage( mat );
	const Twk::CPtr<Image::ITextureSmootherParams> params = Twk::CreateObject<Image::ITextureSmootherParams>( u"Image.TextureSmootherParams" );
	params->SetThreadCount( threads );
	const Twk::CPtr<Image::IAlgorithm> algorithm = Image::CreateAlgorithm( u"Image.TextureSmoother", params.Ptr() );
	return ImageMat( Image::ApplyAlgorithm( image.Ptr(), algorithm.Ptr(), nullptr ).Ptr() );
}

// The ERR_DX_COROUTINE_EXCEPTION of the work and its text.
bool RaisesTaskError( const std::function<void()>& work, std::string& text )
{
	try {
		work();
	} catch( const Twk::CCheckError& e ) {
		// The text is filled before the kind of error is compared, so a failed expectation can
		// still print it. Exceptions of other types pass through, and work that raises nothing
		// leaves the text as it was.
		text = e.Param( 0 ).ToUtf8();
		return e.Is( Drennix::ERR_DX_COROUTINE_EXCEPTION );
	}
	return false;
}

// Half the height is the largest thread count that still leaves two rows to a band. One-row bands
// give other edge rows and have their own test below.
TEST( ParallelFiltersTest, SmoothingBandsOfTwoRowsOrMoreEqualsOneThread )
{
	for( const int type : { CV_8UC1, CV_8UC3 } ) {
		for( const cv::Size size : { cv::Size( 40, 7 ), cv::Size( 70, 64 ), cv::Size( 5, 33 ), cv::Size( 129, 101 ) } ) {
			const cv::Mat mat = RandomRaster( size.width, size.height, type, static_cast<unsigned>( size.area() ) );
			const cv::Mat one = Smooth( mat, 1 );
			// Steps by one up to 8 and then by 7: a height of 64 gives 2 to 8, 15, 22 and 29,
			// while a height of 7 gives 2 and 3.
			for( int threads = 2; threads <= size.height / 2; threads += threads < 8 ? 1 : 7 ) {
				ASSERT_TRUE( SameMat( Smooth( mat, threads ), one ) ) << size << " on " << threads << " threads";
			}
		}
	}
}

// With 50 rows, the three counts all come to one row a band. The outermost rows are then expected
// to equal the source, and the rows between them to equal the filter run over the whole image.
TEST( ParallelFiltersTest, UnboundedThreadCountsMakeOneRowBands )
{
	const cv::Mat gray = RandomRaster( 60, 50, CV_8UC1, 1 );
	const Twk::CPtr<Image::IImage> image = RasterImage( gray );
	// The reference comes straight from the filter, with no job or bands between.
	const cv::Mat whole = ImageMat( Image::CTextureSmoothFilter( image.Ptr() ).Smooth( false ).Ptr() );
	for( const int threads : { 50, 100000, INT_MAX } ) {
		const cv::Mat banded = Smooth( gray, threads );
		EXPECT_TRUE( SameMat( banded.row( 0 ), gray.row( 0 ) ) ) << threads;
		EXPECT_TRUE( SameMat( banded.row( 49 ), gray.row( 49 ) ) ) << threads;
		// The end of a row range is exclusive, so this compares rows 1 to 48; rows 0 and 49 were
		// checked against the source above.
		EXPECT_TRUE( SameMat( banded.rowRange( 1, 49 ), whole.rowRange( 1, 49 ) ) ) << threads;
	}
}

// Bands that count the process's threads while they run, and fail on request.
class CWatchedJob : public Image::CTextureSmoothingJob {
public:
	// A failingBand of -1 makes no band fail; otherwise it is an index into Parts() and must be
	// below their number.
	CWatchedJob( Image::IImage* source, int count, int failingBand ) : CTextureSmoothingJob( source, count ), failingBand( failingBand ) {}
	// Atomic because bands on several threads update it, mutable because SmoothPart is const.
	mutable std::atomic<int> mostThreads{ 0 };

protected:
	void SmoothPart( Image::CTextureSmoothingPart& part ) const override
	{
		const int threads = ProcessThreads();
		int seen = mostThreads.load();
		// Raises the maximum without a lock. A failed exchange reloads seen, so if this thread
		// counted 5 and another has just stored 6, the loop ends and the 6 stays.
		while( threads > seen && !mostThreads.compare_exchange_weak( seen, threads ) ) {
		}
		// The part does not carry its index, so the failing band is recognised by its first row.
		// It raises before the base class smooths it, which leaves its Result null for the test to
		// find.
		if( failingBand >= 0 && part.FirstRow == Parts()[static_cast<size_t>( failingBand )].FirstRow ) {
			Twk::GenerateFileException( EIO, u"band.raw" );
		}
		CTextureSmoothingJob::SmoothPart( part );
	}

private:
	const int failingBand;
};

TEST( ParallelFiltersTest, BandThreadsAreBoundedAndEndWithTheCall )
{
	const int before = ProcessThreads();
	ASSERT_GT( before, 0 );
	const Twk::CPtr<Image::IImage> image = RasterImage( RandomRaster( 300, 400, CV_8UC1, 2 ) );
	for( const int threads : { 1, 2, 4, 100000 } ) {
		{
			// The inner block destroys the job before the threads are counted again.
			CWatchedJob job( image.Ptr(), threads, -1 );
			// The pool is one thread smaller than the least of the request, the 400 rows and the
			// processor's threads: a request for 4 on 8 hardware threads gives 3, and a request
			// for 1 gives 0.
			EXPECT_EQ( job.PoolThreads(), std::min( { threads, 400, HardwareThreads() } ) - 1 );
			job.PrepareParts();
			job.RunParts();
			// An upper bound, not an equality: a band may count before the whole pool has started
			// or after some of it has ended.
			EXPECT_LE( job.mostThreads.load(), before + job.PoolThreads() ) << threads;
			// Up to 200 bands leave two rows or more to each, so the joined result must equal the
			// smoother's. At 100000 the bands are single rows, and the comparison is not required
			// to hold.
			EXPECT_TRUE( SameMat( ImageMat( job.JoinParts().Ptr() ), Smooth( ImageMat( image.Ptr() ), std::min( threads, 200 ) ) ) || threads > 200 );
		}
		EXPECT_EQ( ProcessThreadsSettledTo( before ), before ) << threads;
	}
}

TEST( ParallelFiltersTest, AFailedBandReachesTheCallerAfterEveryBandHasEnded )
{
	const int before = ProcessThreads();
	const Twk::CPtr<Image::IImage> image = RasterImage( RandomRaster( 100, 120, CV_8UC3, 3 ) );
	for( const int threads : { 1, 3, 8 } ) {
		for( const int failing : { 0, 2 } ) {
			// Keeps the index inside the parts: one thread fails band 0 both times, three threads
			// fail the first and the last band, and eight fail the first and one in the middle.
			CWatchedJob job( image.Ptr(), threads, std::min( failing, threads - 1 ) );
			job.PrepareParts();
			std::string text;
			EXPECT_TRUE( RaisesTaskError( [&] { job.RunParts(); }, text ) ) << threads;
			// The task error has its own code, so the file name in its text is what shows that the
			// band's own error was carried along.
			EXPECT_NE( text.find( "band.raw" ), std::string::npos ) << text;
			// The bands before and after the failed one ran.
			for( size_t i = 0; i < job.Parts().size(); i++ ) {
				EXPECT_EQ( job.Parts()[i].Result != nullptr, static_cast<int>( i ) != std::min( failing, threads - 1 ) ) << threads << " band " << i;
			}
		}
		EXPECT_EQ( ProcessThreadsSettledTo( before ), before ) << threads;
	}
}

// Seeded colour pages and masks.
struct CColourCase {
	cv::Mat Image;
	cv::Mat Mask;
};

// The width grows with the seed, from 90 to 95 for the seeds used here. The mask takes its seed 50
// higher, so that it does not repeat the picture's random sequence.
CColourCase ColourCase( unsigned seed )
{
	cv::Mat image = RandomRaster( 90 + static_cast<int>( seed ), 70, CV_8UC3, seed );
	// Blurring the noise gives neighbouring pixels related values, more like a picture to be
	// filled in.
	cv::GaussianBlur( image, image, cv::Size( 9, 9 ), 3 );
	return CColourCase{ image, TransformTests::RandomMask( image.cols, image.rows, seed + 50, 12 ) };
}

TEST( ParallelFiltersTest, ColourInpaintingOnAnyThreadCountEqualsOneThread )
{
	const Twk::CPtr<Image::IImageServices> services = Image::GetImageServices();
	const int before = ProcessThreads();
	for( unsigned seed = 0; seed < 6; seed++ ) {
		const CColourCase test = ColourCase( seed );
		const Twk::CPtr<Image::IImage> image = RasterImage( test.Image );
		const Twk::CPtr<Image::IImage> mask = BlackWhiteImage( test.Mask );
		// Six seeds run modes 0, 1 and 2 twice, on different pictures.
		const int mode = static_cast<int>( seed % 3 );
		const cv::Mat one = ImageMat( Image::Inpaint( services.Ptr(), image.Ptr(), mask.Ptr(), false, mode, 1 ).Ptr() );
		// Zero, a negative count and one far above the work available must also return the
		// one-thread result, not raise an error.
		for( const int threads : { 4, 2, 3, 0, -7, 100000 } ) {
			EXPECT_TRUE( SameMat( ImageMat( Image::Inpaint( services.Ptr(), image.Ptr(), mask.Ptr(), false, mode, threads ).Ptr() ), one ) )
				<< "seed " << seed << " on " << threads << " threads";
		}
	}
	EXPECT_EQ( ProcessThreadsSettledTo( before ), before );
}

// A gray mask whose rows below a line cannot be read. Preparing it for
// concurrent reading reads nothing, so the plane tasks meet the failure.
class CFailingMask : public Image::IImage {
public:
	CFailingMask( int width, int height, int goodRows ) :
		info( new Image::CImageInfo( width, height, 0, 0 ) ),
		row( static_cast<size_t>( width ), 255 ),
		goodRows( goodRows )
	{
	}
	Twk::CPtr<Image::IImageInfo> GetImageInfo() const override { return info; }
	Image::TImageColorType GetColorType() const override { return Image::ICT_Gray; }
	// The reader refers back to this mask, so the mask must outlive it.
	Twk::CPtr<Image::IImageReader> GetImageReader() override { return Twk::CPtr<Image::IImageReader>( new CReader( *this ) ); }
	Twk::CPtr<Image::IImageWriter> GetImageWriter() override { TWK_INTERNAL_ERROR( "read only" ); }
	bool GetImageFlag() const override { return false; }
	void PrepareForConcurrentReading() override {}

private:
	class CReader : public Image::IGrayImageReader {
	public:
		explicit CReader( const CFailingMask& mask ) : mask( mask ) {}
		const Image::CGrayColor* GetLine( int y ) override
		{
			if( y >= mask.goodRows ) {
				Twk::GenerateFileException( EIO, u"mask.raw" );
			}
			// All readable lines share one buffer of 255s that is never written after
			// construction, so concurrent readers need no lock and ReleaseLine has nothing to do.
			return mask.row.data();
		}
		void ReleaseLine( int ) override {}

	private:
		const CFailingMask& mask;
	};

	Twk::CPtr<Image::IImageInfo> info;
	std::vector<uint8_t> row;
	int goodRows;
};

TEST( ParallelFiltersTest, AFailedPlaneReachesTheCallerAndNoPoolThreadStays )
{
	const Twk::CPtr<Image::IImageServices> services = Image::GetImageServices();
	const int before = ProcessThreads();
	const Twk::CPtr<Image::IImage> image = RasterImage( RandomRaster( 64, 48, CV_8UC3, 4 ) );
	const Twk::CPtr<Image::IImage> mask( new CFailingMask( 64, 48, 20 ) );
	// A single thread is included because the failure must arrive as the same task error there as
	// from a pool.
	for( const int threads : { 1, 2, 4 } ) {
		std::string text;
		EXPECT_TRUE( RaisesTaskError( [&] { Image::InpaintWithMask( services.Ptr(), image.Ptr(), mask.Ptr(), threads ); }, text ) ) << threads;
		EXPECT_NE( text.find( "mask.raw" ), std::string::npos ) << text;
		EXPECT_EQ( ProcessThreadsSettledTo( before ), before ) << threads;
	}
	// A gray image fills on the calling thread: the error itself.
	const Twk::CPtr<Image::IImage> gray = RasterImage( RandomRaster( 64, 48, CV_8UC1, 4 ) );
	EXPECT_EQ( TestSupport::RaisedError( [&] { Image::InpaintWithMask( services.Ptr(), gray.Ptr(), mask.Ptr(), 4 ); } ), Twk::ERR_FILE_ERROR.Name() );
}

} // namespace
