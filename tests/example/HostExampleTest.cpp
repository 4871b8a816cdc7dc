// The host example as a user runs it: rendered and degraded pages written as
// files, the program run on them, its report read and its outputs reopened
// through the library; the colours it reports of a colour and a black-white
// page; the form marks of rendered fields; the crop road on drawn photos
// with fixed-answer crop classifiers; the receipt road on drawn receipts;
// the passport road on a rendered spread; the quality of sharp, blurred and
// glared pages.
#include "pages/FormFields.h"
#include "pages/PageDefects.h"
#include "tests/crop-engine/CropEngineFixtures.h"
#include "tests/crop/SideScenes.h"
#include "tests/support/FixedCropModels.h"
#include "tests/identity/RenderedSpreads.h"
#include "tools/passport-models/PassportNetworks.h"
#include "tests/support/DegradedPages.h"
#include "tests/support/QuadrangleJaccard.h"
#include "tests/support/RenderedPages.h"
#include "tests/support/TestSupport.h"

#include "image/binarization/BinarizationRows.h"
#include "image/model/ImageInfo.h"
#include "image/module/FileFormats.h"
#include "image/module/ImageServices.h"

#include "framework/Factory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <numbers>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace RenderedPages {

// Found by argument-dependent lookup when googletest prints a test parameter, so it has to stand
// in the namespace of the request. Without it a failure of a parameterized test would show the raw
// bytes of the request instead of its name.
void PrintTo( const CPageRequest& request, std::ostream* stream )
{
	*stream << request.Name();
}

} // namespace RenderedPages

namespace {

using Twk::CPtr;

// What is left of one run of the host after the process has ended. Status is the exit code, 0 to
// 255, or -1 for a child that did not exit by itself, so a crash cannot be taken for one of the
// statuses the tests expect.
struct CHostRun {
	int Status = -1;
	std::string Out;
	std::string Err;
};

// Reads the whole file at once, byte for byte. A file that cannot be opened gives an empty string
// and no error, so callers that need content have to check for it themselves.
std::string ReadFile( const std::string& path )
{
	// Binary mode and raw stream iterators keep zero bytes and white space as they are. The TIFF
	// checks index into this string by file offset, which would be wrong if a byte were dropped or
	// translated.
	std::ifstream stream( path, std::ios::binary );
	return std::string( std::istreambuf_iterator<char>( stream ), std::istreambuf_iterator<char>() );
}

// True for whatever stat can reach at the path, a folder as well as a file. Any failure of stat
// counts as absent, which is what the tests for "nothing was written" ask.
bool Exists( const std::string& path )
{
	// The word struct is required here, because stat is the name of a function too and would hide
	// the type.
	struct stat status {};
	return ::stat( path.c_str(), &status ) == 0;
}

// Runs the host with the arguments, its standard output and error caught in
// files of the folder, which is also its TMPDIR.
CHostRun RunHost( const std::vector<std::string>& arguments, const std::string& folder )
{
	// Both files are truncated at the start of the next run in the same folder. A test that runs
	// the host twice must therefore compare the strings kept in CHostRun, not the files.
	const std::string out = folder + "/host.out";
	const std::string err = folder + "/host.err";
	// The argument and environment lists are finished before the fork, so the child has nothing
	// left to allocate. The casts only satisfy the signature of execve, which takes pointers to
	// non-const characters but does not write through them.
	std::vector<char*> argv{ const_cast<char*>( IMAGE_HOST_PROGRAM ) };
	for( const std::string& argument : arguments ) {
		// The list borrows the characters of the caller's strings. They stay valid because RunHost
		// returns only after the child has been waited for.
		argv.push_back( const_cast<char*>( argument.c_str() ) );
	}
	// execve finds the end of the list by this null pointer; the environment list below needs the
	// same.
	argv.push_back( nullptr );
	// A sample page the host makes lands in the folder too.
	const std::string tmpdir = "TMPDIR=" + folder;
	// The new TMPDIR goes in first and an inherited one is left out below, so the host finds
	// exactly one value whichever way it searches its environment.
	std::vector<char*> environment{ const_cast<char*>( tmpdir.c_str() ) };
	// Copies the environment as it is at the moment of the call. This is how the settings file
	// variable set by UseModelsFolder reaches the host.
	for( char** variable = environ; *variable != nullptr; variable++ ) {
		// The prefix with its equals sign is 7 characters long, so a variable such as
		// TMPDIRECTORY=x is kept. A variable shorter than that gives a shorter piece, which simply
		// compares unequal.
		if( std::string_view( *variable ).substr( 0, 7 ) != "TMPDIR=" ) {
			environment.push_back( *variable );
		}
	}
	environment.push_back( nullptr );
	// From here two processes run the same code: the child goes through the branch below and
	// leaves it by execve or _exit, while the parent carries on at waitpid.
	const pid_t child = ::fork();
	if( child == 0 ) {
		// Opened with truncation, so a short report does not end in the tail of a longer one from
		// the run before.
		const int outFile = ::open( out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644 );
		const int errFile = ::open( err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644 );
		// Descriptors 1 and 2 survive execve, so whatever the host prints lands in the two files.
		// A failure ends the child with 127, the status a shell uses for a program it cannot
		// start, and through _exit, so that the parent's exit handlers and unflushed buffers are
		// not run a second time in the child.
		if( outFile < 0 || errFile < 0 || ::dup2( outFile, 1 ) < 0 || ::dup2( errFile, 2 ) < 0 ) {
			::_exit( 127 );
		}
		::execve( IMAGE_HOST_PROGRAM, argv.data(), environment.data() );
		::_exit( 127 );
	}
	int status = 0;
	// A signal that arrives in the test process interrupts the wait with EINTR. Without the loop
	// the status would then be read before the child had ended.
	while( ::waitpid( child, &status, 0 ) < 0 && errno == EINTR ) {
	}
	CHostRun run;
	// WEXITSTATUS has a meaning only after a normal exit. A host killed by a signal is reported as
	// -1, which matches none of the statuses 0, 1 and 2 expected in this suite.
	run.Status = WIFEXITED( status ) ? WEXITSTATUS( status ) : -1;
	run.Out = ReadFile( out );
	run.Err = ReadFile( err );
	return run;
}

// The text that the assertions append to their message, so that a failed expectation shows the
// exit status and both streams of the run without a search in the output folder.
std::string Report( const CHostRun& run )
{
	return "status " + std::to_string( run.Status ) + "\n--- standard output:\n" + run.Out + "--- standard error:\n" + run.Err;
}

// The angle of the report's skew line, NaN without one.
double ReportedAngle( const CHostRun& run )
{
	std::smatch match;
	// Compiled once and shared by later calls. The number must have a decimal point: "skew: 2.97
	// degrees" gives 2.97, while "skew: 3 degrees" would not match.
	static const std::regex line( "skew: +(-?[0-9]+\\.[0-9]+) degrees" );
	// NaN rather than 0 marks a missing line. A comparison with NaN is false, so EXPECT_NEAR
	// fails, whereas 0 would pass the check that a deskewed page is level.
	return std::regex_search( run.Out, match, line ) ? std::stod( match[1] ) : std::nan( "" );
}

// Base of the suites here. The test process uses the library directly to write the inputs and to
// reopen the outputs, and the host runs as a program of its own, so the two meet only through
// files, arguments, environment and printed text.
class HostExampleTest : public testing::Test {
protected:
	CPtr<Image::IImageServices> services = Twk::CreateObject<Image::IImageServices>( u"Image.ImageServices" );

	// Derives the folder from the names of the suite and the running test, so tests do not share
	// their files. It can be called only while a test is running, which includes the construction
	// of its fixture.
	std::string Folder() const
	{
		const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
		std::string name = std::string( test->test_suite_name() ) + "." + test->name();
		// Names of parameterized tests contain slashes, which would make nested folders.
		// "RenderedPages/HostDeskewTest" with the test ".../Plus3" becomes one folder name with
		// dashes in their place.
		for( char& c : name ) {
			c = c == '/' ? '-' : c;
		}
		return TestSupport::OutputFolder( name );
	}

	// Copies the rendered rows unchanged. In these gray pages 0 is blank paper and larger values
	// are darker, the reverse of the usual brightness scale, and the images drawn for the crop
	// tests below follow the same scale.
	CPtr<Image::IImage> GrayPage( const RenderedPages::CRenderedPage& page )
	{
		const CPtr<Image::IImage> image = services->CreateGrayMemoryImage( page.Width, page.Height, page.Request.Dpi, 4 );
		const auto writer = Image::GetGrayImageWriter( image.Ptr() );
		// The buffer belongs to the writer, so a row is filled between GetLineBuffer and
		// ReleaseLine and its pointer is not used afterwards.
		for( int y = 0; y < page.Height; y++ ) {
			std::copy( page.GrayRow( y ), page.GrayRow( y ) + page.Width, writer->GetLineBuffer( y ) );
			writer->ReleaseLine( y );
		}
		return image;
	}

	// Dark blue ink on cream paper.
	CPtr<Image::IImage> ColourPage( const RenderedPages::CRenderedPage& page )
	{
		const CPtr<Image::IImage> image = services->CreateRGBMemoryImage( page.Width, page.Height, page.Request.Dpi, 4 );
		const auto writer = Image::GetRGBImageWriter( image.Ptr() );
		for( int y = 0; y < page.Height; y++ ) {
			Image::CRGBColor* line = writer->GetLineBuffer( y );
			for( int x = 0; x < page.Width; x++ ) {
				// The ink amount, 0 to 255, mixes linearly between two colours. Ink 0 gives 225,
				// 245, 250 and ink 255 gives 225 - 105 = 120, 245 - 200 = 45, 250 - 220 = 30. The
				// product is taken before the division, so the integer arithmetic keeps the steps
				// in between.
				const int ink = page.GrayRow( y )[x];
				line[x] = Image::CRGBColor{ static_cast<uint8_t>( 225 - ink * 105 / 255 ), static_cast<uint8_t>( 245 - ink * 200 / 255 ),
					static_cast<uint8_t>( 250 - ink * 220 / 255 ) };
			}
			writer->ReleaseLine( y );
		}
		return image;
	}

	// Turns the black mask of the rendered page into run-length strokes, row by row. It is the
	// counterpart of BlackPixels, which expands strokes into a mask again.
	CPtr<Image::IImage> BlackWhitePage( const RenderedPages::CRenderedPage& page )
	{
		const CPtr<Image::IImage> image = services->CreateBWMemoryImage( page.Width, page.Height, page.Request.Dpi );
		const auto writer = Image::GetTypedImageWriter<Image::CRleStroke>( image.Ptr() );
		for( int y = 0; y < page.Height; y++ ) {
			// The number of strokes differs from row to row, so MaskToRuns returns the end of what
			// it wrote and CommitLine has to be given that end before the line is released.
			Image::CRleStroke* end = Image::MaskToRuns( page.BlackRow( y ), page.Width, writer->GetLineBuffer( y ) );
			writer->CommitLine( y, end );
			writer->ReleaseLine( y );
		}
		return image;
	}

	// The pages as one TIFF.
	void WriteTiff( const std::string& path, const std::vector<CPtr<Image::IImage>>& pages )
	{
		// One writer serves the whole list, which is what puts the pages into a single file in
		// list order. It is a local object and is let go when the method returns, before a caller
		// starts the host on the file.
		const CPtr<Image::IImageFileWriter> writer =
			services->GetFileFormats()->GetFormatById( Image::IFF_Tiff )->CreateWriter( Twk::CUnicodeString::FromUtf8( path ) );
		for( const CPtr<Image::IImage>& page : pages ) {
			writer->WriteImage( page.Ptr(), nullptr );
		}
	}

	// Reads an output back through the library and checks on the way that it holds one page. The
	// page index here counts from 0, while the host's --page option counts from 1.
	CPtr<Image::IImage> ReopenOnlyPage( const std::string& path )
	{
		const CPtr<Image::IImageFile> file = services->OpenImageFile( Twk::CUnicodeString::FromUtf8( path ), nullptr );
		EXPECT_EQ( file->GetPageCount(), 1 ) << path;
		return file->GetPageImage( 0 );
	}
};

// Checks both resolutions against the same value, so an output that kept its pixels but lost its
// dots per inch in one direction fails too. The expectations are not fatal, and a caller goes on
// to its next check.
void ExpectSize( Image::IImage& image, int width, int height, int dpi )
{
	const CPtr<Image::IImageInfo> info = image.GetImageInfo();
	EXPECT_EQ( info->GetWidth(), width );
	EXPECT_EQ( info->GetHeight(), height );
	EXPECT_EQ( info->GetHorizontalResolution(), dpi );
	EXPECT_EQ( info->GetVerticalResolution(), dpi );
}

// A page skewed by 3 degrees either way: the angle is found within 0.1
// degree, the written page reopens black-white and of the page's size, and
// the host finds it level when run on it again (the page was turned the
// right way).
class HostDeskewTest : public HostExampleTest, public testing::WithParamInterface<RenderedPages::CPageRequest> {};

// Runs the host twice: first on the skewed page, then on its own output. The first run shows that
// the angle is measured with the right sign, the second that the turn went the opposite way.
TEST_P( HostDeskewTest, FindsTheSkewAndTurnsThePageLevel )
{
	const RenderedPages::CRenderedPage& page = RenderedPages::CachedPage( GetParam() );
	const std::string folder = Folder();
	const std::string input = folder + "/page.tif";
	const std::string output = folder + "/deskewed.tif";
	const std::string picture = folder + "/picture.png";
	WriteTiff( input, { GrayPage( page ) } );

	// All three results of one run are examined: the angle in the report, the black-white page of
	// --output and the colour picture of --picture.
	const CHostRun run = RunHost( { "--binarize", "--deskew", "--output", output, "--picture", picture, input }, folder );
	ASSERT_EQ( run.Status, 0 ) << Report( run );
	EXPECT_NEAR( ReportedAngle( run ), GetParam().Angle, 0.1 ) << Report( run );
	const CPtr<Image::IImage> result = ReopenOnlyPage( output );
	EXPECT_EQ( result->GetColorType(), Image::ICT_BlackWhite );
	ExpectSize( *result, page.Width, page.Height, 300 );
	const CPtr<Image::IImage> shown = ReopenOnlyPage( picture );
	EXPECT_EQ( shown->GetColorType(), Image::ICT_Color );
	// The picture is meant for looking at, so its height is bounded whatever the size of the page.
	EXPECT_LE( shown->GetImageInfo()->GetHeight(), 1600 );

	// A page at 3 degrees that was turned the wrong way would come back at about 6 degrees, not
	// near 0. The size and type checks above could not tell the difference.
	const CHostRun again = RunHost( { "--deskew", "--output", folder + "/again.tif", output }, folder );
	ASSERT_EQ( again.Status, 0 ) << Report( again );
	EXPECT_NEAR( ReportedAngle( again ), 0, 0.1 ) << Report( again );
}

// Sets the two properties that matter for the deskew tests and leaves the rest of the request at
// its defaults, so the pages differ from each other by angle and layout alone.
RenderedPages::CPageRequest SkewedPage( double angle, RenderedPages::TLayout layout )
{
	RenderedPages::CPageRequest request;
	request.Angle = angle;
	request.Layout = layout;
	return request;
}

// The test name is taken from the sign of the angle. A further page with a positive angle would
// produce a second "Plus3", and googletest rejects duplicate names, so the naming has to be
// extended together with the list.
INSTANTIATE_TEST_SUITE_P( RenderedPages, HostDeskewTest,
	testing::Values( SkewedPage( 3, RenderedPages::TLayout::TwoColumns ), SkewedPage( -3, RenderedPages::TLayout::OneColumn ) ),
	[]( const testing::TestParamInfo<RenderedPages::CPageRequest>& info ) { return info.param.Angle > 0 ? "Plus3" : "Minus3"; } );

// Without a file the host makes its sample page and runs on it.
TEST_F( HostExampleTest, DeskewsItsSamplePage )
{
	const std::string folder = Folder();
	// No input path is given, which is what makes the host draw its own page. RunHost points
	// TMPDIR at the test's folder, so that page does not land in the common temporary folder.
	const CHostRun run = RunHost( { "--binarize", "--deskew", "--output", folder + "/sample.tif", "--picture", folder + "/sample.png" }, folder );
	ASSERT_EQ( run.Status, 0 ) << Report( run );
	EXPECT_NEAR( ReportedAngle( run ), 3, 0.1 ) << Report( run );
	const CPtr<Image::IImage> result = ReopenOnlyPage( folder + "/sample.tif" );
	EXPECT_EQ( result->GetColorType(), Image::ICT_BlackWhite );
	// 2480 x 3508 pixels are an A4 sheet at 300 dpi: 210 mm are 8.27 inches and 297 mm are 11.69
	// inches.
	ExpectSize( *result, 2480, 3508, 300 );
}

// The page asked for is the one binarized, whatever its kind, and a file of
// several pages gets a progress line for each step.
TEST_F( HostExampleTest, BinarizesThePageAskedFor )
{
	const std::string folder = Folder();
	const std::string input = folder + "/pages.tif";
	std::vector<RenderedPages::CPageRequest> requests( 3 );
	// The pages come out as 900 x 700, 1000 x 750 and 1100 x 800, with different seeds. The size
	// of the output alone therefore shows whether the host took the page it was asked for.
	for( size_t i = 0; i < requests.size(); i++ ) {
		requests[i].Width = 900 + 100 * static_cast<int>( i );
		requests[i].Height = 700 + 50 * static_cast<int>( i );
		requests[i].Seed = 11 + static_cast<unsigned>( i );
	}
	// The order gray, colour, black-white must stay in step with the kinds array below, which is
	// indexed by the same page number.
	const std::vector<CPtr<Image::IImage>> pages{ GrayPage( RenderedPages::CachedPage( requests[0] ) ),
		ColourPage( RenderedPages::CachedPage( requests[1] ) ), BlackWhitePage( RenderedPages::CachedPage( requests[2] ) ) };
	WriteTiff( input, pages );
	const char* const kinds[] = { "gray", "colour", "black-white" };
	// The loop variable is the number given to --page, counted from 1, so the arrays are read at
	// number - 1. Page 2, for example, belongs to "colour" and to requests[1].
	for( int number = 1; number <= 3; number++ ) {
		SCOPED_TRACE( "page " + std::to_string( number ) );
		const std::string output = folder + "/page-" + std::to_string( number ) + ".tif";
		const CHostRun run = RunHost( { "--binarize", "--page", std::to_string( number ), "--output", output, input }, folder );
		ASSERT_EQ( run.Status, 0 ) << Report( run );
		EXPECT_NE( run.Out.find( "page " + std::to_string( number ) + " of 3: " ), std::string::npos ) << Report( run );
		EXPECT_NE( run.Out.find( std::string( " dpi, " ) + kinds[number - 1] ), std::string::npos ) << Report( run );
		for( const char* step : { "open", "binarize", "write" } ) {
			// Progress goes to standard error and the report to standard output. The line feed
			// after the step makes the whole line count, so "open" followed by further words would
			// not pass.
			EXPECT_NE( run.Err.find( "page " + std::to_string( number ) + " of 3: " + step + "\n" ), std::string::npos ) << Report( run );
		}
		const CPtr<Image::IImage> result = ReopenOnlyPage( output );
		EXPECT_EQ( result->GetColorType(), Image::ICT_BlackWhite );
		const RenderedPages::CPageRequest& request = requests[static_cast<size_t>( number - 1 )];
		ExpectSize( *result, request.Width, request.Height, 300 );
	}
}

// The pixels of a black-white page, 1 for black.
std::vector<uint8_t> BlackPixels( Image::IImage& image )
{
	const CPtr<Image::IImageInfo> info = image.GetImageInfo();
	const int width = info->GetWidth();
	// Starts as a white page, so the loop has to touch only the black runs.
	std::vector<uint8_t> black( static_cast<size_t>( width ) * static_cast<size_t>( info->GetHeight() ), 0 );
	const auto reader = Image::GetTypedImageReader<Image::CRleStroke>( &image );
	for( int y = 0; y < info->GetHeight(); y++ ) {
		// A row of strokes carries no count; it ends at a terminator, which an empty row holds as
		// its first element.
		for( const Image::CRleStroke* run = reader->GetLine( y ); !Image::IsTerminator( *run ); run++ ) {
			// Start is the first black pixel and End the one after the last: a stroke from 3 to 5
			// sets pixels 3 and 4. The row offset is widened before the multiplication, so it does
			// not overflow an int on a large page.
			std::fill( black.begin() + static_cast<ptrdiff_t>( y ) * width + run->Start, black.begin() + static_cast<ptrdiff_t>( y ) * width + run->End, 1 );
		}
		reader->ReleaseLine( y );
	}
	return black;
}

// A colour page photographed with its wide textless left margin in a dark
// vignette, written with its truth as the test pages' maker writes them:
// the margin comes out white and the text whole.
TEST_F( HostExampleTest, BinarizesAShadowedPageCleanly )
{
	TextPages::CDegradation d;
	d.Seed = 44;
	d.Width = 1100;
	d.Height = 1300;
	// The margin must be wide for this test: the shadow over it is smooth and holds no text, which
	// is where a binarization tends to invent black specks.
	d.Margin = 320;
	d.Paper = 225;
	d.InkDepth = 160;
	d.NoiseSigma = 4;
	d.VignetteSides = TextPages::PS_Left | TextPages::PS_Bottom;
	d.VignetteLevel = 0.25;
	d.VignetteReach = 360;
	d.Color = true;
	const TextPages::CDegradedPage page = TextPages::RenderDegradedPage( d );
	const std::string folder = Folder();
	TextPages::WriteDegradedPage( page, folder + "/shadowed" );
	// Checks the written truth file before the host is run. It also shows that BlackPixels and the
	// rendered truth use the same row order and the same value for black, which the comparisons
	// below depend on.
	EXPECT_EQ( BlackPixels( *ReopenOnlyPage( folder + "/shadowed.truth.bmp" ) ), page.Truth );

	const CHostRun run = RunHost( { "--binarize", "--output", folder + "/shadowed.tif", folder + "/shadowed.bmp" }, folder );
	ASSERT_EQ( run.Status, 0 ) << Report( run );
	EXPECT_NE( run.Out.find( "300 x 300 dpi, colour" ), std::string::npos ) << Report( run );
	const std::vector<uint8_t> black = BlackPixels( *ReopenOnlyPage( folder + "/shadowed.tif" ) );
	// Fatal, because the margin loop indexes the output with the dimensions of the rendered page
	// and would read past the end of a smaller result.
	ASSERT_EQ( black.size(), page.Truth.size() );
	int64_t margin = 0;
	// With a height of 1300 and a margin of 320 this covers rows 0 to 999 and columns 0 to 299.
	// The last 20 columns of the margin are left out, so the edge of a letter at the text's left
	// border is not counted as dirt.
	for( int y = 0; y < page.Height - d.Margin + 20; y++ ) {
		for( int x = 0; x < d.Margin - 20; x++ ) {
			margin += black[static_cast<size_t>( y ) * page.Width + x];
		}
	}
	// A single black pixel in the counted area fails the test, since an F-measure over the whole
	// page would hardly notice a few specks.
	EXPECT_EQ( margin, 0 );
	// The F-measure is the harmonic mean of precision and recall, so it falls both when strokes
	// are lost and when paper turns black. A page left entirely white cannot pass here, although
	// its margin would be perfect.
	EXPECT_GT( TextPages::MeasureBinarization( black, page.Truth ).FMeasure, 0.9 );
}

// The number of the report's line "name: N pixels" (or "name: N"), -1 without one.
int ReportedNumber( const CHostRun& run, const std::string& name )
{
	std::smatch match;
	// The leading line feed keeps the name from matching in the middle of a line, and it also
	// means that the line cannot be the first of the output. The name enters the pattern
	// unescaped, so callers pass plain words. "letter height: none" has no digits and gives -1.
	const std::regex line( "\n" + name + ": ([0-9]+)" );
	return std::regex_search( run.Out, match, line ) ? std::stoi( match[1] ) : -1;
}

// The page's line pitch: the median distance across the text between a
// line's top-left corner and the next one's, for neighbours in one column.
double LinePitch( const RenderedPages::CRenderedPage& page )
{
	// Lines of vertical text run down the page, so their direction is the page's angle plus a
	// quarter turn. The projection below then measures across the lines in either case.
	const double angle =
		( page.Request.Angle + ( page.Request.Layout == RenderedPages::TLayout::Vertical ? 90.0 : 0.0 ) ) * std::numbers::pi / 180;
	std::vector<double> pitches;
	// The bound is written as l + 1 < size because size() - 1 would wrap round to a huge number
	// for a page without lines.
	for( size_t l = 0; l + 1 < page.Lines.size(); l++ ) {
		const RenderedPages::CPointF& a = page.Lines[l].Box.Corners[0];
		const RenderedPages::CPointF& b = page.Lines[l + 1].Box.Corners[0];
		const RenderedPages::CPointF& below = page.Lines[l].Box.Corners[3];
		const double height = std::hypot( below.X - a.X, below.Y - a.Y );
		// The step between the two corners projected on the normal of the text direction. At 0
		// degrees this is just b.Y - a.Y; at 90 degrees it is a.X - b.X, positive when the next
		// line stands to the left.
		const double pitch = ( b.Y - a.Y ) * std::cos( angle ) - ( b.X - a.X ) * std::sin( angle );
		// Drops pairs that are not neighbours in one column. The jump from the foot of one column
		// to the top of the next projects to a negative number, and a gap of three line heights or
		// more is not a line spacing.
		if( pitch > 0 && pitch < 3 * height ) {
			pitches.push_back( pitch );
		}
	}
	// Puts the median in its place without sorting the rest; of an even count it takes the upper
	// of the two middle values, such as index 2 of 4. At least one pair of neighbouring lines must
	// have been kept, which holds for pages of running text.
	std::nth_element( pitches.begin(), pitches.begin() + static_cast<std::ptrdiff_t>( pitches.size() / 2 ), pitches.end() );
	return pitches[pitches.size() / 2];
}

// The text size of a gray page: the letter height near the x-height, the
// spacing near the line pitch and the lines near the rendered ones, with
// nothing written.
class HostTextSizeTest : public HostExampleTest, public testing::WithParamInterface<RenderedPages::CPageRequest> {};

// Compares three printed numbers with what is known from the rendering: the x-height, the pitch
// computed by LinePitch and the number of lines drawn.
TEST_P( HostTextSizeTest, FindsTheLetterHeightLineSpacingAndLines )
{
	const RenderedPages::CRenderedPage& page = RenderedPages::CachedPage( GetParam() );
	const std::string folder = Folder();
	const std::string input = folder + "/page.tif";
	WriteTiff( input, { GrayPage( page ) } );
	const CHostRun run = RunHost( { "--text-size", input }, folder );
	ASSERT_EQ( run.Status, 0 ) << Report( run );
	const double pitch = LinePitch( page );
	// Printed on success as well, so the distance to the limits can be read from the log of a
	// passing run.
	std::printf( "%s: letter height %d (x-height %d), line spacing %d (pitch %.1f), text lines %d (%zu rendered)\n", GetParam().Name().c_str(),
		ReportedNumber( run, "letter height" ), page.XHeight, ReportedNumber( run, "line spacing" ), pitch, ReportedNumber( run, "text lines" ),
		page.Lines.size() );
	// A tolerance of a tenth: for an x-height of 20 pixels the report may say 18 to 22. A missing
	// line reads as -1 and fails.
	EXPECT_NEAR( ReportedNumber( run, "letter height" ), page.XHeight, 0.1 * page.XHeight ) << Report( run );
	EXPECT_NEAR( ReportedNumber( run, "line spacing" ), pitch, 0.1 * pitch ) << Report( run );
	EXPECT_NEAR( ReportedNumber( run, "text lines" ), static_cast<double>( page.Lines.size() ), 0.1 * static_cast<double>( page.Lines.size() ) )
		<< Report( run );
	// The name the host gives a binarized page when no --output is set. It must be absent, because
	// the text size on its own is a report.
	EXPECT_FALSE( Exists( folder + "/page.binarized.tif" ) );
}

// The seed is the same for these pages, so they differ by the four arguments and not by chance.
RenderedPages::CPageRequest TextPage( RenderedPages::TLayout layout, double points, double angle, bool photo )
{
	RenderedPages::CPageRequest request;
	request.Layout = layout;
	request.PointSize = points;
	request.Angle = angle;
	request.Photo = photo;
	request.Seed = 41;
	return request;
}

// The cases spread layouts, sizes from 9 to 14 points, turns from -6 to 3 degrees and both values
// of the photo setting over four pages. A test is named by its layout, so a layout can appear once
// in this list.
INSTANTIATE_TEST_SUITE_P( RenderedPages, HostTextSizeTest,
	testing::Values( TextPage( RenderedPages::TLayout::OneColumn, 10, 0, false ), TextPage( RenderedPages::TLayout::TwoColumns, 12, 3, true ),
		TextPage( RenderedPages::TLayout::ThreeColumns, 9, -6, true ), TextPage( RenderedPages::TLayout::Vertical, 14, 2, false ) ),
	[]( const testing::TestParamInfo<RenderedPages::CPageRequest>& info ) { return std::string( RenderedPages::LayoutName( info.param.Layout ) ); } );

// Blank: no letter height, no spacing, no lines.
TEST_F( HostExampleTest, ABlankPageHasNoTextSize )
{
	const std::string folder = Folder();
	// The image is filled explicitly below, so the test does not depend on what a newly made
	// memory image contains.
	const CPtr<Image::IImage> blank = services->CreateGrayMemoryImage( 800, 600, 300, 4 );
	{
		// The inner block ends the life of the writer before the image is handed to WriteTiff.
		const auto writer = Image::GetGrayImageWriter( blank.Ptr() );
		for( int y = 0; y < 600; y++ ) {
			std::fill( writer->GetLineBuffer( y ), writer->GetLineBuffer( y ) + 800, 0 );
			writer->ReleaseLine( y );
		}
	}
	WriteTiff( folder + "/blank.tif", { blank } );
	const CHostRun run = RunHost( { "--text-size", folder + "/blank.tif" }, folder );
	ASSERT_EQ( run.Status, 0 ) << Report( run );
	// One string for three lines, so their order and the absence of anything between them are
	// checked together.
	EXPECT_NE( run.Out.find( "\nletter height: none\nline spacing: none\ntext lines: 0\n" ), std::string::npos ) << Report( run );
}

// A page that is only turned keeps its kind.
// The numbers after a step's name ("background: 250 245 200 (20 ms)"),
// up to a comma.
std::vector<int> ReportedNumbers( const CHostRun& run, const std::string& step )
{
	// Unlike ReportedNumber this accepts a name on the first line of the output. The second group
	// stops at an opening bracket or the end of the line, which cuts off the time printed after
	// the values.
	const std::regex line( "(^|\\n)" + step + ": +([^(\\n]*)" );
	std::smatch match;
	std::vector<int> numbers;
	if( std::regex_search( run.Out, match, line ) ) {
		// Up to the first word that is not a number ("2, colour": 2).
		std::istringstream words( match[2].str() );
		// "250 245 200 " gives three numbers and ends with the text. For "2, colour" the word "2,"
		// is read as 2, since stoi stops at the comma, and the comma ends the loop. A missing line
		// leaves the list empty. The cast is needed because isdigit is undefined for negative
		// character values.
		for( std::string word; words >> word && std::isdigit( static_cast<unsigned char>( word[0] ) ); ) {
			numbers.push_back( std::stoi( word ) );
			if( word.back() == ',' ) {
				break;
			}
		}
	}
	return numbers;
}

// The colour sample: colour type 2, the paper and the ink near those drawn
// (the red stamp's ring counts as ink too); a black-white page: type 0,
// white paper and black text.
TEST_F( HostExampleTest, ColoursOfTheSamplePageAndOfABlackWhitePage )
{
	const std::string folder = Folder();
	// Without a file name the host makes its colour sample, so the colours compared below are
	// those the host itself draws.
	const CHostRun sample = RunHost( { "--colours" }, folder );
	ASSERT_EQ( sample.Status, 0 ) << Report( sample );
	EXPECT_EQ( ReportedNumbers( sample, "colour type" ), std::vector<int>{ 2 } ) << Report( sample );
	const std::vector<int> paper = ReportedNumbers( sample, "background" );
	const std::vector<int> ink = ReportedNumbers( sample, "text colour" );
	// Fatal, since the loop below reads three elements of both lists.
	ASSERT_EQ( paper.size(), 3u ) << Report( sample );
	ASSERT_EQ( ink.size(), 3u ) << Report( sample );
	const int drawnPaper[] = { 250, 245, 200 };
	const int drawnInk[] = { 30, 40, 120 };
	for( int c = 0; c < 3; c++ ) {
		// Paper covers large even areas and is held to 2 levels. The ink gets 12, as its value is
		// mixed with other dark pixels.
		EXPECT_NEAR( paper[static_cast<size_t>( c )], drawnPaper[c], 2 ) << Report( sample );
		EXPECT_NEAR( ink[static_cast<size_t>( c )], drawnInk[c], 12 ) << Report( sample );
	}
	EXPECT_NE( sample.Out.find( ", reliable" ), std::string::npos ) << Report( sample );

	RenderedPages::CPageRequest request;
	request.Seed = 6;
	const std::string input = folder + "/black-white.tif";
	WriteTiff( input, { BlackWhitePage( RenderedPages::CachedPage( request ) ) } );
	const CHostRun blackWhite = RunHost( { "--colours", input }, folder );
	ASSERT_EQ( blackWhite.Status, 0 ) << Report( blackWhite );
	EXPECT_EQ( ReportedNumbers( blackWhite, "colour type" ), std::vector<int>{ 0 } ) << Report( blackWhite );
	// Exact values here, without a tolerance: a black-white page has no shades from which other
	// colours could be estimated.
	EXPECT_EQ( ReportedNumbers( blackWhite, "background" ), ( std::vector<int>{ 255, 255, 255 } ) ) << Report( blackWhite );
	EXPECT_EQ( ReportedNumbers( blackWhite, "text colour" ), ( std::vector<int>{ 0, 0, 0 } ) ) << Report( blackWhite );
	EXPECT_NE( blackWhite.Out.find( "the page is black-white already" ), std::string::npos ) << Report( blackWhite );

	// --colours takes --page alone.
	const CHostRun refused = RunHost( { "--colours", "--output", folder + "/x.tif", input }, folder );
	// Status 2 means the command line was refused, as opposed to 1 for work that failed; the input
	// named here is a valid page.
	EXPECT_EQ( refused.Status, 2 ) << Report( refused );
	EXPECT_NE( refused.Err.find( "--colours goes with --page alone" ), std::string::npos ) << Report( refused );
}

// Without --binarize the turned page has to stay gray. With no --output the result stands beside
// the input, page.tif becoming page.deskewed.tif. The angle of -2 also covers a negative sign in
// the report.
TEST_F( HostExampleTest, DeskewAloneKeepsTheGrayPage )
{
	RenderedPages::CPageRequest request;
	request.Width = 1600;
	request.Height = 1200;
	request.Angle = -2;
	const RenderedPages::CRenderedPage& page = RenderedPages::CachedPage( request );
	const std::string folder = Folder();
	const std::string input = folder + "/page.tif";
	WriteTiff( input, { GrayPage( page ) } );
	const CHostRun run = RunHost( { "--deskew", input }, folder );
	ASSERT_EQ( run.Status, 0 ) << Report( run );
	EXPECT_NEAR( ReportedAngle( run ), -2, 0.1 ) << Report( run );
	const CPtr<Image::IImage> result = ReopenOnlyPage( folder + "/page.deskewed.tif" );
	EXPECT_EQ( result->GetColorType(), Image::ICT_Gray );
	ExpectSize( *result, page.Width, page.Height, 300 );
}

// Status 1 for a file that cannot be opened, a page that is not there or a
// page the output's format cannot hold, 2 for a bad command line; none writes
// an output.
TEST_F( HostExampleTest, ExitStatuses )
{
	const std::string folder = Folder();
	RenderedPages::CPageRequest request;
	request.Width = 600;
	request.Height = 500;
	const std::string page = folder + "/page.tif";
	WriteTiff( page, { GrayPage( RenderedPages::CachedPage( request ) ) } );
	const std::string whole = ReadFile( page );
	// The explicit length 4 is needed, because the zero byte would otherwise end the literal after
	// three characters. The file has the mark of a little-endian TIFF, but its directory offset is
	// made of filler and points far beyond its 304 bytes.
	std::ofstream( folder + "/damaged.tif", std::ios::binary ) << std::string( "II*\0", 4 ) << std::string( 300, '\x5A' );
	// A real TIFF cut to its first third: the header is intact and the data it leads to is
	// missing, a different failure from the filler above.
	std::ofstream( folder + "/truncated.tif", std::ios::binary ) << whole.substr( 0, whole.size() / 3 );
	// The temporary stream creates the file and closes it at once, leaving zero bytes under a
	// known file extension.
	std::ofstream( folder + "/empty.png", std::ios::binary );

	// One command line with the exit status it must give and a piece of text that must occur in
	// standard error. Name is used only to mark the case in a failure message.
	struct CCase {
		const char* Name;
		std::vector<std::string> Arguments;
		int Status;
		const char* Message;
	};
	const std::string output = folder + "/out.tif";
	const std::string jbig = folder + "/out.jbg";
	// Cases with status 1 have a well-formed command line and fail while working on the file;
	// those with status 2 are refused for their options. Most refused cases name a page that could
	// be read, so the status cannot come from the file.
	const CCase cases[] = {
		{ "missing file", { "--binarize", "--output", output, folder + "/missing.tif" }, 1, "error: open: " },
		{ "damaged file", { "--binarize", "--output", output, folder + "/damaged.tif" }, 1, "error: " },
		{ "truncated file", { "--binarize", "--output", output, folder + "/truncated.tif" }, 1, "error: " },
		{ "empty file", { "--binarize", "--output", output, folder + "/empty.png" }, 1, "error: open: " },
		{ "page out of range", { "--binarize", "--page", "2", "--output", output, page }, 1, "has 1 page: there is no page 2" },
		{ "output in no format", { "--binarize", "--output", folder + "/out.xyz", page }, 1, "no format is written to files named like" },
		{ "output is the input", { "--binarize", "--output", page, page }, 1, "is the input" },
		{ "gray page converted to JBIG", { "--output", jbig, page }, 1, "JBIG files hold black-white pages only, and page 1 is gray" },
		{ "unknown option", { "--binarise", page }, 2, "unknown option --binarise" },
		{ "option without its value", { "--binarize", page, "--output" }, 2, "--output needs a value" },
		{ "page 0", { "--binarize", "--page", "0", page }, 2, "--page takes a page number" },
		{ "page not a number", { "--binarize", "--page", "2x", page }, 2, "--page takes a page number" },
		{ "negative page", { "--binarize", "--page", "-1", page }, 2, "--page takes a page number" },
		{ "skew flags not a number", { "--deskew", "--skew-flags", "0x1G", page }, 2, "--skew-flags takes" },
		{ "skew flags beyond 32 bits", { "--deskew", "--skew-flags", "0x100000000", page }, 2, "--skew-flags takes" },
		{ "skew flags without deskew", { "--binarize", "--skew-flags", "16", page }, 2, "--skew-flags needs --deskew" },
		{ "picture without the road", { "--picture", folder + "/p.png", page }, 2, "need --binarize or --deskew" },
		{ "output of the text size alone", { "--text-size", "--output", output, page }, 2, "--text-size writes nothing" },
		{ "picture of the text size alone", { "--text-size", "--picture", folder + "/p.png", page }, 2, "--text-size writes nothing" },
		{ "text size and page list", { "--text-size", "--pages", page }, 2, "go with neither" },
		{ "road and page list", { "--binarize", "--pages", page }, 2, "go with neither" },
		{ "two files", { "--binarize", page, page }, 2, "one file at a time" },
		{ "crop and binarize", { "--crop", "--binarize", page }, 2, "--crop goes with --output, --picture and --lib-dir alone" },
		{ "crop of a page number", { "--crop", "--page", "1", page }, 2, "--crop goes with" },
		{ "crop and page list", { "--crop", "--pages", page }, 2, "--crop goes with" },
		{ "crop without a photo", { "--crop", "--output", output }, 2, "--crop needs a photo" },
		{ "crop of a missing photo", { "--crop", "--output", output, folder + "/missing.png" }, 1, "error: crop: " },
		{ "crop of a damaged file", { "--crop", "--output", output, folder + "/damaged.tif" }, 1, "error: crop: " },
		{ "sheets without crop", { "--sheets", "3", page }, 2, "--sheets and --scan-crop go with --crop" },
		{ "scan crop without crop", { "--scan-crop", "--output", output, page }, 2, "--sheets and --scan-crop go with --crop" },
		{ "no sheets", { "--crop", "--sheets", "0", page }, 2, "--sheets takes a whole number from 1 on" },
		{ "sheets without a count", { "--crop", page, "--sheets" }, 2, "--sheets needs a value" },
		{ "fast crop and crop", { "--fast-crop", "--crop", page }, 2, "--fast-crop goes with --output, --picture and --lib-dir alone" },
		{ "fast crop of sheets", { "--fast-crop", "--sheets", "2", page }, 2, "--fast-crop goes with" },
		{ "fast crop and scan crop", { "--fast-crop", "--scan-crop", page }, 2, "--fast-crop goes with" },
		{ "fast crop of a page number", { "--fast-crop", "--page", "1", page }, 2, "--fast-crop goes with" },
		{ "fast crop and binarize", { "--fast-crop", "--binarize", page }, 2, "--fast-crop goes with" },
		{ "fast crop without a photo", { "--fast-crop", "--output", output }, 2, "--fast-crop needs a photo" },
		{ "fast crop of a missing photo", { "--fast-crop", "--output", output, folder + "/missing.png" }, 1, "error: crop: " },
	};
	// The output of an earlier case is removed before the run, so a file that one case wrongly
	// wrote does not make the following ones fail as well.
	for( const CCase& test : cases ) {
		SCOPED_TRACE( test.Name );
		::unlink( output.c_str() );
		const CHostRun run = RunHost( test.Arguments, folder );
		EXPECT_EQ( run.Status, test.Status ) << Report( run );
		EXPECT_NE( run.Err.find( test.Message ), std::string::npos ) << Report( run );
		EXPECT_FALSE( Exists( output ) );
		EXPECT_FALSE( Exists( jbig ) );
		// Several cases give no --output. Had such a run gone through regardless, the page would
		// have been written under this default name.
		EXPECT_FALSE( Exists( folder + "/page.binarized.tif" ) );
	}
}

// The crop road with the classifiers of the crop engine's tests and a launch
// classifier that always passes, which the host reads through a settings
// file that names their folder before the shared packages.
// A host run whose models lie in the test's own folder, named to the host
// by a settings file.
class HostModelsTest : public HostExampleTest {
protected:
	// The three members are initialized in the order of declaration, and the later two are built
	// from folder, so it must stay first.
	std::string folder = Folder();
	std::string settings = folder + "/settings.ini";
	std::string models = folder + "/models";

	// Has to run before WriteModel, since it makes the folder the models are written to. The
	// variable is set in the test process and handed on by RunHost, which copies the environment
	// for each child.
	void UseModelsFolder()
	{
		::mkdir( models.c_str(), 0755 );
		// The stream is a temporary and closes at the end of the statement, so the settings are
		// complete on disk before a host can read them.
		std::ofstream( settings ) << "[Image]\nPatternsFolders=" << models << "\n";
		::setenv( "IMAGE_SETTINGS_FILE", settings.c_str(), 1 );
	}
	// Writes in binary mode and by length, since a serialized model may contain any byte,
	// including zeros and line feeds.
	void WriteModel( const std::string& name, const std::vector<uint8_t>& bytes )
	{
		std::ofstream( models + "/" + name, std::ios::binary )
			.write( reinterpret_cast<const char*>( bytes.data() ), static_cast<std::streamsize>( bytes.size() ) );
	}
	// The variable belongs to the process and not to the fixture. Left in place, it would direct
	// the hosts of later tests to the models of this one. TearDown runs after a fatal assertion
	// too.
	void TearDown() override { ::unsetenv( "IMAGE_SETTINGS_FILE" ); }

	// Does in one statement what WriteTiff does for a list. The writer is a temporary, so it is
	// gone before the host is started.
	void WritePng( const std::string& path, Image::IImage* image )
	{
		services->GetFileFormats()->GetFormatById( Image::IFF_Png )->CreateWriter( Twk::CUnicodeString::FromUtf8( path ) )->WriteImage( image,
			nullptr );
	}
};

class HostCropTest : public HostModelsTest {
protected:
	// Writes one serialized model under the name of each classifier of the crop engine, so the
	// host finds a complete set in the test's folder. The answers are then fixed by the test and
	// not by trained models.
	void SetUp() override
	{
		UseModelsFolder();
		const std::vector<uint8_t> model = Image::SaveVtmModel( CropEngineTests::SmallerThanImageModel().Ptr() );
		for( const Twk::CUnicodeString& name : CropEngineTests::CropClassifierNames ) {
			WriteModel( name.ToUtf8(), model );
		}
		// A launch classifier that always sees a document on a background.
		WriteModel( FixedCropModels::LaunchCriteriaName.ToUtf8(), FixedCropModels::LaunchModel( { 0.1f, 0.8f, 0.1f } ) );
	}
};

// The numbers of the corners line, or none.
std::vector<int> ReportedCorners( const CHostRun& run )
{
	std::smatch match;
	// Four pairs of x and y on one line. The line feed right after the last number keeps a longer
	// line from passing as four corners, and "corners: none" does not match.
	static const std::regex line( "corners: (-?[0-9]+),(-?[0-9]+) (-?[0-9]+),(-?[0-9]+) (-?[0-9]+),(-?[0-9]+) (-?[0-9]+),(-?[0-9]+)\n" );
	std::vector<int> numbers;
	if( std::regex_search( run.Out, match, line ) ) {
		// Element 0 of a match is the whole text, so the numbers start at 1. The result has 8
		// entries or none, which callers check before they index it.
		for( size_t i = 1; i < match.size(); i++ ) {
			numbers.push_back( std::stoi( match[i] ) );
		}
	}
	return numbers;
}

TEST_F( HostCropTest, CropsADrawnPhotoAndDrawsTheQuadrangle )
{
	using CropEngineTests::CQuadrangle;
	// Clockwise from the top-left, the order in which the host prints corners. The page is turned
	// a little, so a crop that returned an upright bounding box would miss these points by about
	// 20 pixels.
	const CQuadrangle page{ Twk::CPoint( 130, 90 ), Twk::CPoint( 510, 110 ), Twk::CPoint( 490, 400 ), Twk::CPoint( 110, 380 ) };
	const std::string photo = folder + "/photo.png";
	// Gray: after the launch test the classic search, on the test's classifiers.
	WritePng( photo, CropEngineTests::ImageOf( CropEngineTests::DrawnPage( cv::Size( 640, 480 ), page, 170, 20 ) ).Ptr() );
	const std::string picture = folder + "/picture.png";
	const CHostRun run = RunHost( { "--crop", "--picture", picture, photo }, folder );
	ASSERT_EQ( run.Status, 0 ) << Report( run );
	const std::vector<int> corners = ReportedCorners( run );
	ASSERT_EQ( corners.size(), 8u ) << Report( run );
	// Corner k stands at positions 2k and 2k + 1: corner 2, for example, is read from entries 4
	// and 5 and compared with (490, 400).
	for( size_t k = 0; k < 4; k++ ) {
		EXPECT_NEAR( corners[2 * k], page[k].x, 3 ) << Report( run );
		EXPECT_NEAR( corners[2 * k + 1], page[k].y, 3 ) << Report( run );
	}
	// The page cut out and rectified beside the photo, by default.
	const CPtr<Image::IImage> cropped = ReopenOnlyPage( folder + "/photo.cropped.png" );
	// The size follows from the edges of the drawn page. The top edge is the root of 380² + 20²,
	// about 381 pixels, and the side the root of 20² + 290², about 291.
	EXPECT_NEAR( cropped->GetImageInfo()->GetWidth(), 381, 4 );
	EXPECT_NEAR( cropped->GetImageInfo()->GetHeight(), 290, 4 );
	const CPtr<Image::IImage> drawn = ReopenOnlyPage( picture );
	EXPECT_EQ( drawn->GetColorType(), Image::ICT_Color );
	// The picture is wider than the photo and the cut-out together, so it has room for both side
	// by side.
	EXPECT_GT( drawn->GetImageInfo()->GetWidth(), 640 + cropped->GetImageInfo()->GetWidth() );
}

TEST_F( HostCropTest, AUniformImageHasNoPage )
{
	const std::string photo = folder + "/uniform.png";
	// One gray value throughout, so there is no edge from which a page could be built.
	WritePng( photo, CropEngineTests::ImageOf( cv::Mat( 300, 400, CV_8UC1, cv::Scalar( 90 ) ) ).Ptr() );
	const std::string output = folder + "/none.png";
	const CHostRun run = RunHost( { "--crop", "--output", output, photo }, folder );
	// Finding no page gives status 1, yet the answer is printed to standard output as "corners:
	// none". The caller gets no image, not a copy of the photo.
	EXPECT_EQ( run.Status, 1 ) << Report( run );
	EXPECT_NE( run.Out.find( "corners: none\n" ), std::string::npos ) << Report( run );
	EXPECT_FALSE( Exists( output ) );
}

// The fast crop with the fitted "FastCrop.imodel" of the shared packages.
TEST_F( HostCropTest, TheFastCropFindsTheDrawnPageOrNone )
{
	using CropEngineTests::CQuadrangle;
	const CQuadrangle page{ Twk::CPoint( 130, 90 ), Twk::CPoint( 510, 110 ), Twk::CPoint( 490, 400 ), Twk::CPoint( 110, 380 ) };
	const std::string photo = folder + "/photo.png";
	WritePng( photo, CropEngineTests::ImageOf( CropEngineTests::DrawnPage( cv::Size( 640, 480 ), page, 170, 20, true ) ).Ptr() );
	const std::string output = folder + "/fast.png";
	const std::string picture = folder + "/fast-picture.png";
	const CHostRun run = RunHost( { "--fast-crop", "--output", output, "--picture", picture, photo }, folder );
	ASSERT_EQ( run.Status, 0 ) << Report( run );
	const std::vector<int> corners = ReportedCorners( run );
	ASSERT_EQ( corners.size(), 8u ) << Report( run );
	// How near the page the fitted model comes is the benchmark's figure;
	// here the road: a quadrangle over most of the page, cut out.
	std::array<Twk::CPoint, 4> found;
	// The printed numbers are paired up into points for the overlap measure, which compares areas
	// and so allows for corners that are each a little off.
	for( size_t k = 0; k < 4; k++ ) {
		found[k] = Twk::CPoint( corners[2 * k], corners[2 * k + 1] );
	}
	// The Jaccard measure is the common area divided by the united area. A quadrangle of the right
	// place and 85 % of the page's area still passes; one over half the page does not.
	EXPECT_GT( TestSupport::QuadrangleJaccard( found, std::array<Twk::CPoint, 4>{ page[0], page[1], page[2], page[3] } ), 0.8 ) << Report( run );
	const CPtr<Image::IImage> cropped = ReopenOnlyPage( output );
	// The drawn page has edges of about 381 and 291 pixels, so these bounds ask for most of it and
	// leave room for an inexact fit.
	EXPECT_GT( cropped->GetImageInfo()->GetWidth(), 300 );
	EXPECT_GT( cropped->GetImageInfo()->GetHeight(), 200 );
	EXPECT_EQ( ReopenOnlyPage( picture )->GetColorType(), Image::ICT_Color );

	// A uniform image: the whole image, "corners: none", nothing written.
	const std::string uniform = folder + "/uniform.png";
	WritePng( uniform, CropEngineTests::ImageOf( cv::Mat( 300, 400, CV_8UC1, cv::Scalar( 90 ) ) ).Ptr() );
	const std::string none = folder + "/none.png";
	const CHostRun empty = RunHost( { "--fast-crop", "--output", none, uniform }, folder );
	// The fast road must report an empty photo just as the other crop does: status 1, "corners:
	// none" and no file.
	EXPECT_EQ( empty.Status, 1 ) << Report( empty );
	EXPECT_NE( empty.Out.find( "corners: none\n" ), std::string::npos ) << Report( empty );
	EXPECT_FALSE( Exists( none ) );
}

TEST_F( HostCropTest, TheScanCropKeepsThePagesMargins )
{
	// A light page of dark text lines on a dark cover: the crop finds the
	// page, the scan crop widens its bounding rectangle across the blank
	// cover, and the cut-out is that rectangle, not the rectified page.
	using CropEngineTests::CQuadrangle;
	// An upright page of 440 x 340 pixels in an image of 640 x 480, which leaves a cover of 60 to
	// 100 pixels on the four sides for the scan crop to cross.
	const CQuadrangle page{ Twk::CPoint( 100, 80 ), Twk::CPoint( 540, 80 ), Twk::CPoint( 540, 420 ), Twk::CPoint( 100, 420 ) };
	cv::Mat scan = CropEngineTests::DrawnPage( cv::Size( 640, 480 ), page, 170, 0 );
	// Eight bars, at rows 140, 170 and so on to 350, well inside the page. The value 230 is dark
	// here, since in these gray images 255 stands for black.
	for( int y = 140; y < 360; y += 30 ) {
		cv::rectangle( scan, cv::Rect( 180, y, 280, 8 ), cv::Scalar( 230 ), cv::FILLED );
	}
	const std::string photo = folder + "/scan.png";
	WritePng( photo, CropEngineTests::ImageOf( scan ).Ptr() );
	const std::string output = folder + "/widened.png";
	const CHostRun run = RunHost( { "--crop", "--scan-crop", "--output", output, photo }, folder );
	ASSERT_EQ( run.Status, 0 ) << Report( run );
	std::smatch match;
	// The pattern has no minus sign, so a rectangle that began outside the image to the left or
	// above would not match and the test would stop here.
	ASSERT_TRUE( std::regex_search( run.Out, match, std::regex( "scan crop: ([0-9]+),([0-9]+),([0-9]+),([0-9]+)\n" ) ) ) << Report( run );
	const Twk::CRect widened( std::stoi( match[1] ), std::stoi( match[2] ), std::stoi( match[3] ), std::stoi( match[4] ) );
	// The page found and its margins: the slide starts outside the page's
	// edges and crosses the blank cover up to the image border.
	const std::vector<int> corners = ReportedCorners( run );
	ASSERT_EQ( corners.size(), 8u ) << Report( run );
	// The widened rectangle must contain the four corners that were found: margins may be added,
	// but no part of the page may be cut off.
	for( size_t k = 0; k < 4; k++ ) {
		EXPECT_LE( widened.left, corners[2 * k] ) << Report( run );
		EXPECT_GE( widened.right, corners[2 * k] ) << Report( run );
		EXPECT_LE( widened.top, corners[2 * k + 1] ) << Report( run );
		EXPECT_GE( widened.bottom, corners[2 * k + 1] ) << Report( run );
	}
	// Within 8 pixels of the border on each side: 632 is 640 - 8 and 472 is 480 - 8.
	EXPECT_LE( widened.left, 8 ) << Report( run );
	EXPECT_LE( widened.top, 8 ) << Report( run );
	EXPECT_GE( widened.right, 632 ) << Report( run );
	EXPECT_GE( widened.bottom, 472 ) << Report( run );
	const CPtr<Image::IImage> cropped = ReopenOnlyPage( output );
	// Exact equality shows which region was cut out. The rectified page would be about 440 x 340,
	// far from a rectangle that reaches almost to the border.
	EXPECT_EQ( cropped->GetImageInfo()->GetWidth(), widened.Width() );
	EXPECT_EQ( cropped->GetImageInfo()->GetHeight(), widened.Height() );
}

TEST_F( HostCropTest, SheetsOfAnImageBelowTheLaunchSizeAreNoPage )
{
	const std::string photo = folder + "/small.png";
	// A cv::Mat takes rows first, so this is an image 60 wide and 40 high, as the corners expected
	// below show.
	WritePng( photo, CropEngineTests::ImageOf( cv::Mat( 40, 60, CV_8UC1, cv::Scalar( 90 ) ) ).Ptr() );
	const std::string output = folder + "/none.png";
	const CHostRun run = RunHost( { "--crop", "--sheets", "3", "--output", output, photo }, folder );
	EXPECT_EQ( run.Status, 1 ) << Report( run );
	// For so small an image the host still prints a sheet, the whole image with confidence 0, but
	// treats it as no page: the status is 1 and nothing is written.
	EXPECT_NE( run.Out.find( "sheet 1: 0,0 60,0 60,40 0,40 confidence 0.0000 border 4\n" ), std::string::npos ) << Report( run );
	// Three sheets were allowed. The count given to --sheets is an upper limit, and the list is
	// not filled up to it.
	EXPECT_EQ( run.Out.find( "sheet 2:" ), std::string::npos ) << Report( run );
	EXPECT_NE( run.Out.find( "corners: none\n" ), std::string::npos ) << Report( run );
	EXPECT_FALSE( Exists( output ) );
}

TEST_F( HostCropTest, SheetsOfAPhotoComeBestFirstAndTheFirstKeepsItsCornerMarks )
{
	// A text sheet turned on a wooden desk, a black dot near each of its
	// corners, 6 % of the sheet inwards.
	CropTests::CSideSceneRequest request;
	request.Seed = 21;
	request.RollDegrees = -14;
	PhotoScenes::CPhotoScene scene = CropTests::MakeSideScene( request );
	// The corners are copied into a vector, the form in which the OpenCV functions below take
	// their points.
	std::vector<cv::Point2f> truth( scene.Corners.begin(), scene.Corners.end() );
	const std::vector<cv::Point2f> unit{ { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
	// Maps the unit square to the sheet as it lies in the photo. A place given as a fraction of
	// the sheet, such as (0.06, 0.06), then has its position in the photo with turn and
	// perspective included.
	const cv::Mat toPhoto = cv::getPerspectiveTransform( unit, truth );
	const std::vector<cv::Point2f> markPlaces{ { 0.06f, 0.06f }, { 0.94f, 0.06f }, { 0.94f, 0.94f }, { 0.06f, 0.94f } };
	std::vector<cv::Point2f> marks;
	cv::perspectiveTransform( markPlaces, marks, toPhoto );
	for( const cv::Point2f& mark : marks ) {
		// Value 255 is black on this gray scale. The radius of 7 gives a dot of about 154 pixels,
		// large enough to be found again after the sheet has been cut out and resampled.
		cv::circle( scene.Gray, mark, 7, cv::Scalar( 255 ), cv::FILLED, cv::LINE_AA );
	}
	const std::string photo = folder + "/desk.png";
	WritePng( photo, CropEngineTests::ImageOf( scene.Gray ).Ptr() );
	const std::string output = folder + "/sheet.png";
	const CHostRun run = RunHost( { "--crop", "--sheets", "3", "--output", output, photo }, folder );
	ASSERT_EQ( run.Status, 0 ) << Report( run );

	// Up to three sheets, best first; the first is the sheet.
	static const std::regex sheetLine(
		"sheet ([0-9]): (-?[0-9]+),(-?[0-9]+) (-?[0-9]+),(-?[0-9]+) (-?[0-9]+),(-?[0-9]+) (-?[0-9]+),(-?[0-9]+) confidence ([0-9.]+) border ([0-4])\n" );
	std::vector<double> confidences;
	std::array<cv::Point2d, 4> first;
	// Group 1 is the number of the sheet, groups 2 to 9 are its four corners, 10 is the confidence
	// and 11 the border value.
	for( std::sregex_iterator it( run.Out.begin(), run.Out.end(), sheetLine ), end; it != end; ++it ) {
		const std::smatch& match = *it;
		// The sheets must be numbered 1, 2, 3 in the order of printing; the count of confidences
		// read so far gives the number expected next.
		EXPECT_EQ( std::stoi( match[1] ), static_cast<int>( confidences.size() ) + 1 ) << Report( run );
		confidences.push_back( std::stod( match[10] ) );
		if( confidences.size() == 1 ) {
			for( size_t k = 0; k < 4; k++ ) {
				// Corner k is in groups 2 + 2k and 3 + 2k, so corner 3 is read from groups 8 and
				// 9.
				first[k] = cv::Point2d( std::stoi( match[2 + 2 * k] ), std::stoi( match[3 + 2 * k] ) );
			}
			EXPECT_EQ( std::stoi( match[11] ), 0 ) << Report( run );
		}
	}
	ASSERT_GE( confidences.size(), 1u ) << Report( run );
	ASSERT_LE( confidences.size(), 3u ) << Report( run );
	// Sorted upwards when read from the back means falling from first to last, and equal values
	// are allowed: 0.9, 0.7, 0.7 passes and 0.7, 0.9 does not.
	EXPECT_TRUE( std::is_sorted( confidences.rbegin(), confidences.rend() ) ) << Report( run );
	EXPECT_GT( TestSupport::QuadrangleJaccard( first, scene.Corners ), 0.95 ) << Report( run );

	// The written sheet holds each mark near its matching corner: the dark
	// pixels about the mark's place, within 3 % of the diagonal of it.
	const cv::Mat sheet = TransformTests::ImageMat( ReopenOnlyPage( output ).Ptr() );
	ASSERT_EQ( sheet.type(), CV_8UC1 );
	const double diagonal = std::hypot( sheet.cols, sheet.rows );
	for( const cv::Point2f& place : markPlaces ) {
		const cv::Point2d expected( place.x * sheet.cols, place.y * sheet.rows );
		// Sizes follow the diagonal, as the dimensions of the cut-out are not fixed. For a sheet
		// of 600 x 800 the diagonal is 1000, the window reaches 80 pixels each way and the mark
		// may be 30 pixels off.
		const int reach = static_cast<int>( 0.08 * diagonal );
		// Intersected with the sheet, because a window around a mark near a corner sticks out: in
		// the example the first mark is expected at (36, 48), closer to the edge than the reach of
		// 80. Taking an outside region of a cv::Mat would throw.
		const cv::Rect window = cv::Rect( static_cast<int>( expected.x ) - reach, static_cast<int>( expected.y ) - reach, 2 * reach, 2 * reach ) &
			cv::Rect( 0, 0, sheet.cols, sheet.rows );
		// The comparison gives a mask of dark pixels, and the second argument makes each of them
		// count as 1. m00 is then their number and not a sum of gray values.
		const cv::Moments moments = cv::moments( sheet( window ) > 200, true );
		// Guards the divisions below, which need a number of dark pixels other than 0, and rules
		// out a few stray pixels being taken for the mark.
		ASSERT_GT( moments.m00, 40 ) << place.x << " " << place.y;
		// The moments are relative to the window, so its corner is added to get the centre of the
		// mark in sheet coordinates.
		const cv::Point2d found( window.x + moments.m10 / moments.m00, window.y + moments.m01 / moments.m00 );
		EXPECT_LT( cv::norm( found - expected ), 0.03 * diagonal ) << place.x << " " << place.y;
	}
}

// Receipts drawn on a dark table: light strips, turned a little, with dark
// lines of text; their corners.
struct CDrawnReceipts {
	cv::Mat Photo;
	// The corners as cv::RotatedRect::points returns them, one array for each receipt in the order
	// of the request.
	std::vector<std::array<cv::Point2f, 4>> Receipts;
};

// Draws the photo and returns the exact corners with it, so tests compare against the geometry and
// not against another detector. An empty list gives the bare table.
CDrawnReceipts DrawReceipts( cv::Size size, const std::vector<cv::RotatedRect>& receipts )
{
	CDrawnReceipts drawn;
	drawn.Photo = cv::Mat( size, CV_8UC3, cv::Scalar( 60, 75, 90 ) );
	cv::Mat noise( size, CV_8UC3 );
	// The image has unsigned 8-bit channels, so negative samples are cut to 0 and the noise can
	// only brighten a pixel.
	cv::randn( noise, cv::Scalar::all( 0 ), cv::Scalar::all( 5 ) );
	for( const cv::RotatedRect& receipt : receipts ) {
		std::array<cv::Point2f, 4> corners;
		receipt.points( corners.data() );
		drawn.Receipts.push_back( corners );
		std::vector<cv::Point> polygon;
		for( const cv::Point2f& corner : corners ) {
			// fillConvexPoly takes whole numbers and is told by its last argument, 4, that they
			// carry 4 fractional bits. Hence the factor 16: a corner at 100.5 is passed as 1608,
			// and a slightly turned edge keeps its true position.
			polygon.emplace_back( cvRound( corner.x * 16 ), cvRound( corner.y * 16 ) );
		}
		cv::fillConvexPoly( drawn.Photo, polygon, cv::Scalar( 232, 238, 240 ), cv::LINE_AA, 4 );
		// Lines of text along the receipt's width, every 24 pixels, of varying length.
		const double turn = receipt.angle * std::numbers::pi / 180;
		// Unit vectors along the receipt's width and down its length. At 0 degrees they are (1, 0)
		// and (0, 1), and they turn with the receipt, so the text lines stay parallel to its
		// edges.
		const cv::Point2f across( static_cast<float>( std::cos( turn ) ), static_cast<float>( std::sin( turn ) ) );
		const cv::Point2f down( -across.y, across.x );
		// Positions are relative to the centre and stay 40 pixels off both ends. For a length of
		// 640 they run from -280 in steps of 24 to 272, which makes 24 lines.
		for( int row = 0, y = static_cast<int>( -receipt.size.height / 2 ) + 40; y < receipt.size.height / 2 - 40; row++, y += 24 ) {
			// row * 7 % 5 runs through 0, 2, 4, 1, 3, so the lengths are 0.5, 0.64, 0.78, 0.57 and
			// 0.71 of the width and then repeat. The right edge of the text is ragged without the
			// use of chance.
			const float length = receipt.size.width * ( 0.5f + 0.07f * static_cast<float>( row * 7 % 5 ) );
			// Shifts a bar by half the difference between its length and 0.8 of the width. The
			// left end then lies at -0.4 of the width for any length, so the lines share a left
			// margin.
			const cv::Point2f centre = receipt.center + down * static_cast<float>( y ) + across * ( ( length - receipt.size.width * 0.8f ) / 2 );
			cv::Point2f bar[4];
			cv::RotatedRect( centre, cv::Size2f( length, 9 ), receipt.angle ).points( bar );
			std::vector<cv::Point> line;
			for( const cv::Point2f& point : bar ) {
				line.emplace_back( cvRound( point.x * 16 ), cvRound( point.y * 16 ) );
			}
			cv::fillConvexPoly( drawn.Photo, line, cv::Scalar( 50, 50, 50 ), cv::LINE_AA, 4 );
		}
	}
	// Added last, so receipts and text carry the noise as well. The addition saturates, and bright
	// paper stops at 255 instead of wrapping round to dark.
	drawn.Photo += noise;
	return drawn;
}

// The points of each "receipt N:" line, N counted from 1.
std::vector<std::vector<Twk::CPoint>> ReportedReceipts( const CHostRun& run )
{
	std::vector<std::vector<Twk::CPoint>> receipts;
	std::istringstream lines( run.Out );
	static const std::regex point( " (-?[0-9]+),(-?[0-9]+)" );
	for( std::string line; std::getline( lines, line ); ) {
		// The number is expected to be one more than the receipts read so far, so a gap or a
		// repeated number is reported as a failure.
		const std::string head = "receipt " + std::to_string( receipts.size() + 1 ) + ":";
		if( line.starts_with( "receipt " ) ) {
			EXPECT_TRUE( line.starts_with( head ) ) << line;
			std::vector<Twk::CPoint> points;
			// The pattern demands a space before each pair, which also keeps the receipt's own
			// number out. The count of points is left open, since an outline may have more than
			// four.
			for( std::sregex_iterator at( line.begin(), line.end(), point ), end; at != end; ++at ) {
				points.emplace_back( std::stoi( ( *at )[1] ), std::stoi( ( *at )[2] ) );
			}
			receipts.push_back( points );
		}
	}
	return receipts;
}

// The best Jaccard measure of the true receipt among the found quadrangles.
double BestJaccard( const std::array<cv::Point2f, 4>& truth, const std::vector<std::vector<Twk::CPoint>>& found )
{
	double best = 0;
	for( const std::vector<Twk::CPoint>& points : found ) {
		// Outlines with another number of points are passed over. If no quadrangle is left, the
		// result stays 0 and the caller's lower bound fails.
		if( points.size() == 4 ) {
			std::array<cv::Point2f, 4> quadrangle;
			for( size_t k = 0; k < 4; k++ ) {
				quadrangle[k] = cv::Point2f( static_cast<float>( points[k].x ), static_cast<float>( points[k].y ) );
			}
			best = std::max( best, TestSupport::QuadrangleJaccard( truth, quadrangle ) );
		}
	}
	return best;
}

// Takes over the fixed classifiers and the settings file of the crop tests; a suite of its own
// gives the receipt tests their own names.
class HostReceiptsTest : public HostCropTest {};

TEST_F( HostReceiptsTest, FindsThreeReceiptsAndDrawsTheirOutlines )
{
	// Three strips with different sizes and slight turns of 4, -3 and 2 degrees, with table
	// visible between them, so that merging two of them would be an error.
	const CDrawnReceipts drawn = DrawReceipts( cv::Size( 1200, 800 ), { cv::RotatedRect( cv::Point2f( 240, 410 ), cv::Size2f( 230, 640 ), 4 ),
		cv::RotatedRect( cv::Point2f( 600, 390 ), cv::Size2f( 250, 600 ), -3 ), cv::RotatedRect( cv::Point2f( 960, 400 ), cv::Size2f( 220, 680 ), 2 ) } );
	const std::string photo = folder + "/receipts.png";
	WritePng( photo, CropEngineTests::ImageOf( drawn.Photo ).Ptr() );
	const std::string picture = folder + "/outlines.png";
	const CHostRun run = RunHost( { "--receipts", "--picture", picture, photo }, folder );
	ASSERT_EQ( run.Status, 0 ) << Report( run );
	const std::vector<std::vector<Twk::CPoint>> found = ReportedReceipts( run );
	ASSERT_EQ( found.size(), 3u ) << Report( run );
	// The search goes from the drawn receipts to the found ones, so the order of printing does not
	// matter. Together with the exact count above, a receipt found twice leaves another without a
	// match.
	for( const auto& truth : drawn.Receipts ) {
		EXPECT_GE( BestJaccard( truth, found ), 0.9 ) << Report( run );
	}
	// The photo as it was, with the outlines in the line colour.
	const CPtr<Image::IImage> shown = ReopenOnlyPage( picture );
	ExpectSize( *shown, 1200, 800, 300 );
	ASSERT_EQ( shown->GetColorType(), Image::ICT_Color );
	const auto reader = Image::GetRGBImageReader( shown.Ptr() );
	for( const std::vector<Twk::CPoint>& receipt : found ) {
		// The middle of the edge between the first two points must lie on the drawn outline. The
		// corners themselves are not used, as the way lines join there may differ.
		const Twk::CPoint middle( ( receipt[0].x + receipt[1].x ) / 2, ( receipt[0].y + receipt[1].y ) / 2 );
		// The pixel is copied out of the row before the row is released. Exact values can be
		// compared because PNG stores pixels without loss.
		const Image::CRGBColor pixel = reader->GetLine( middle.y )[middle.x];
		reader->ReleaseLine( middle.y );
		EXPECT_EQ( pixel.Red, 230 );
		EXPECT_EQ( pixel.Green, 0 );
		EXPECT_EQ( pixel.Blue, 0 );
	}
}

TEST_F( HostReceiptsTest, TheSingleFinderOutlinesOneReceipt )
{
	const CDrawnReceipts drawn = DrawReceipts( cv::Size( 900, 900 ), { cv::RotatedRect( cv::Point2f( 450, 450 ), cv::Size2f( 300, 700 ), 3 ) } );
	const std::string photo = folder + "/receipt.png";
	WritePng( photo, CropEngineTests::ImageOf( drawn.Photo ).Ptr() );
	const CHostRun run = RunHost( { "--receipts", "--single", photo }, folder );
	ASSERT_EQ( run.Status, 0 ) << Report( run );
	const std::vector<std::vector<Twk::CPoint>> found = ReportedReceipts( run );
	ASSERT_EQ( found.size(), 1u ) << Report( run );
	// The single finder returns a polygon, so there may be more than four points, and an overlap
	// of two quadrangles cannot be measured here.
	ASSERT_GE( found[0].size(), 4u ) << Report( run );
	// Clockwise from the top-left: the corners of the receipt lie near the
	// polygon's points.
	for( const cv::Point2f& corner : drawn.Receipts[0] ) {
		// Starts at infinity, so the first point is always taken. The distance goes from the true
		// corner to the nearest point of the outline, and extra points along the edges do no harm.
		double nearest = INFINITY;
		for( const Twk::CPoint& point : found[0] ) {
			nearest = std::min( nearest, std::hypot( point.x - static_cast<double>( corner.x ), point.y - static_cast<double>( corner.y ) ) );
		}
		EXPECT_LT( nearest, 12 ) << Report( run );
	}
}

TEST_F( HostReceiptsTest, ABareTableHasNoReceipt )
{
	const CDrawnReceipts drawn = DrawReceipts( cv::Size( 800, 600 ), {} );
	const std::string photo = folder + "/table.png";
	WritePng( photo, CropEngineTests::ImageOf( drawn.Photo ).Ptr() );
	const std::string picture = folder + "/none.png";
	// Both finders have to agree that there is nothing on the table, and neither may leave a
	// picture.
	for( const bool single : { false, true } ) {
		SCOPED_TRACE( single ? "single" : "multiple" );
		::unlink( picture.c_str() );
		std::vector<std::string> arguments{ "--receipts", "--picture", picture, photo };
		if( single ) {
			// Inserted directly after --receipts. Appended at the end, it would stand behind the
			// photo's name.
			arguments.insert( arguments.begin() + 1, "--single" );
		}
		const CHostRun run = RunHost( arguments, folder );
		EXPECT_EQ( run.Status, 1 ) << Report( run );
		// Looks for the bare word, so not even a heading about receipts may be printed when none
		// was found.
		EXPECT_EQ( run.Out.find( "receipt" ), std::string::npos ) << Report( run );
		EXPECT_FALSE( Exists( picture ) );
	}
}

TEST_F( HostReceiptsTest, BadCommandLines )
{
	// This photo is not written in the test. The cases that name it must still give status 2 with
	// the message about the options, so the command line is judged before the file is opened.
	const std::string photo = folder + "/photo.png";
	const std::string picture = folder + "/picture.png";
	struct CCase {
		const char* Name;
		std::vector<std::string> Arguments;
		int Status;
		const char* Message;
	};
	const CCase cases[] = {
		{ "single without receipts", { "--single", photo }, 2, "--single goes with --receipts" },
		{ "receipts without a photo", { "--receipts", "--single" }, 2, "--receipts needs a photo" },
		{ "receipts and crop", { "--receipts", "--crop", photo }, 2, "--receipts goes with --single, --picture and --lib-dir alone" },
		{ "receipts and output", { "--receipts", "--output", folder + "/out.png", photo }, 2, "--receipts goes with" },
		{ "receipts of a page", { "--receipts", "--page", "1", photo }, 2, "--receipts goes with" },
		{ "receipts of a missing photo", { "--receipts", "--picture", picture, folder + "/missing.png" }, 1, "error: receipts: " },
		{ "picture in no format", { "--receipts", "--picture", folder + "/p.xyz", folder + "/missing.png" }, 1, "error: receipts: " },
	};
	// The picture must be absent after each case, including those that name it in their arguments
	// and fail later, on the photo.
	for( const CCase& test : cases ) {
		SCOPED_TRACE( test.Name );
		const CHostRun run = RunHost( test.Arguments, folder );
		EXPECT_EQ( run.Status, test.Status ) << Report( run );
		EXPECT_NE( run.Err.find( test.Message ), std::string::npos ) << Report( run );
		EXPECT_FALSE( Exists( picture ) );
	}
}

// The union of a rendered field's lines, moved by (dx, dy).
Twk::CRect TruthMarking( const RenderedPages::CRenderedField& field, int dx, int dy )
{
	Twk::CRect united;
	// The lines are given in the field's own coordinates. dx and dy are the field's place on the
	// page; for the sample, which is a single field, they are 0.
	for( const RenderedPages::CFieldLine& line : field.Lines ) {
		united = Twk::CRect::Union( united, Twk::CRect( line.Left + dx, line.Top + dy, line.Right + dx, line.Bottom + dy ) );
	}
	return united;
}

// "KIND LEFT,TOP,RIGHT,BOTTOM" read back; false for another line.
bool ReadMarking( const std::string& line, std::string& kind, Twk::CRect& rect )
{
	std::smatch match;
	// The kind is limited to small letters, digits and hyphens, and the numbers may be negative.
	// The whole line has to match, so trailing text or the answer "none" gives false and leaves
	// kind and rect unchanged.
	static const std::regex pattern( "([a-z0-9-]+) (-?[0-9]+),(-?[0-9]+),(-?[0-9]+),(-?[0-9]+)" );
	if( !std::regex_match( line, match, pattern ) ) {
		return false;
	}
	kind = match[1];
	rect = Twk::CRect( std::stoi( match[2] ), std::stoi( match[3] ), std::stoi( match[4] ), std::stoi( match[5] ) );
	return true;
}

// Splits the output at line feeds. The line feed at the end does not add an empty last line, so
// "none\n" counts as one line and an empty output as none; the tests rely on these counts.
std::vector<std::string> Lines( const std::string& text )
{
	std::vector<std::string> lines;
	std::istringstream stream( text );
	for( std::string line; std::getline( stream, line ); ) {
		lines.push_back( line );
	}
	return lines;
}

// Compares the four edges one by one. A rectangle of the right size but shifted by 2 pixels fails,
// which a comparison of widths and heights would let through.
bool WithinAPixel( const Twk::CRect& a, const Twk::CRect& b )
{
	return std::abs( a.left - b.left ) <= 1 && std::abs( a.top - b.top ) <= 1 && std::abs( a.right - b.right ) <= 1 && std::abs( a.bottom - b.bottom ) <= 1;
}

// The compression tag of a little-endian TIFF's first page (4 for G4), 0
// when there is none.
int TiffCompression( const std::string& path )
{
	const std::string bytes = ReadFile( path );
	// An offset beyond the end reads as 0, so a short file leads to the answer "no compression
	// tag" and not to a read outside the string. The casts to unsigned keep a byte above 127 from
	// becoming negative.
	const auto u16 = [&]( size_t at ) { return at + 2 <= bytes.size() ? static_cast<uint8_t>( bytes[at] ) | static_cast<uint8_t>( bytes[at + 1] ) << 8 : 0; };
	const auto u32 = [&]( size_t at ) { return static_cast<size_t>( u16( at ) ) | static_cast<size_t>( u16( at + 2 ) ) << 16; };
	if( bytes.compare( 0, 4, std::string( "II*\0", 4 ) ) != 0 ) {
		return 0;
	}
	// Bytes 4 to 7 of a TIFF hold the offset of its first directory, which begins with a 2-byte
	// count followed by entries of 12 bytes.
	const size_t directory = u32( 4 );
	for( size_t i = 0; i < static_cast<size_t>( u16( directory ) ); i++ ) {
		// With a directory at offset 8 the second entry starts at 8 + 2 + 12 = 22, and its value
		// stands at 30.
		const size_t entry = directory + 2 + 12 * i;
		if( u16( entry ) == 259 ) {
			// Tag 259 is Compression. Its value is a 16-bit number and is stored in the entry
			// itself, in the first two bytes of the value field.
			return u16( entry + 8 );
		}
	}
	return 0;
}

// The form sample: its comb found where it is drawn. A rendered form page
// with a frame, a comb and a blank field: one line each, the markings'
// rectangles within a pixel of their lines, none for the blank one; the
// erased field of a one-field run as a G4 TIFF of the field's size.
TEST_F( HostExampleTest, FormMarksOfTheSampleAndOfAFormPage )
{
	const std::string folder = Folder();
	{
		const CHostRun run = RunHost( { "--form-marks" }, folder );
		ASSERT_EQ( run.Status, 0 ) << Report( run );
		const std::vector<std::string> lines = Lines( run.Out );
		// One line tells where the sample page was written and one gives the marking.
		ASSERT_EQ( lines.size(), 2u ) << Report( run );
		// A search that may match only at position 0, in effect a test for the beginning of the
		// line; the path after it depends on the folder.
		EXPECT_EQ( lines[0].rfind( "No file named: writing a sample page to ", 0 ), 0u ) << Report( run );
		// Repeats the settings of the field that the host draws as its sample. The two must stay
		// equal, because the expected rectangle is computed by rendering this request again.
		RenderedPages::CFieldRequest request;
		request.Kind = RenderedPages::TFieldKind::Comb;
		request.Cells = 10;
		request.Width = 640;
		request.Height = 150;
		request.Handwriting = true;
		request.Slant = 8;
		request.Seed = 1;
		std::string kind;
		Twk::CRect rect;
		ASSERT_TRUE( ReadMarking( lines[1], kind, rect ) ) << Report( run );
		EXPECT_EQ( kind, "comb" );
		EXPECT_TRUE( WithinAPixel( rect, TruthMarking( RenderedPages::RenderField( request ), 0, 0 ) ) ) << Report( run );
	}

	const RenderedPages::CFormPage& form = RenderedPages::CachedFormPage( 1 );
	const CPtr<Image::IImage> image = services->CreateBWMemoryImage( form.Width, form.Height, 300 );
	{
		const auto writer = Image::GetTypedImageWriter<Image::CRleStroke>( image.Ptr() );
		for( int y = 0; y < form.Height; y++ ) {
			// The mask is one array for the whole page, so row y begins at y times the width; the
			// product is taken in size_t.
			Image::CRleStroke* end = Image::MaskToRuns( form.Black.data() + static_cast<size_t>( y ) * static_cast<size_t>( form.Width ), form.Width,
				writer->GetLineBuffer( y ) );
			writer->CommitLine( y, end );
			writer->ReleaseLine( y );
		}
	}
	const std::string page = folder + "/form.tif";
	WriteTiff( page, { image } );
	// Returns a copy of the first field of the kind, and the const references below extend the
	// life of that copy. The result of the search is dereferenced directly, so the form page has
	// to contain a field of each kind asked for.
	const auto placedOf = [&]( RenderedPages::TFieldKind kind ) {
		return *std::find_if( form.Fields.begin(), form.Fields.end(), [&]( const RenderedPages::CPlacedField& f ) { return f.Field.Request.Kind == kind; } );
	};
	const RenderedPages::CPlacedField& frame = placedOf( RenderedPages::TFieldKind::Frame );
	const RenderedPages::CPlacedField& comb = placedOf( RenderedPages::TFieldKind::Comb );
	// Builds the argument of --field: right and bottom are the place plus the size, so a field of
	// width 640 at 100 ends at 740.
	const auto fieldText = []( const RenderedPages::CPlacedField& f ) {
		return std::to_string( f.Left ) + "," + std::to_string( f.Top ) + "," + std::to_string( f.Left + f.Field.Width ) + "," +
			   std::to_string( f.Top + f.Field.Height );
	};
	// A blank field: the first 600 x 150 of the bottom margin without black.
	std::string blank;
	// The first window ends 10 pixels above the lower edge of the page, and each further try moves
	// up by 40 until 600 x 150 pixels without black are found. The inner loops stop at the first
	// black pixel.
	for( int top = form.Height - 160; top > 0 && blank.empty(); top -= 40 ) {
		bool white = true;
		for( int y = top; y < top + 150 && white; y++ ) {
			for( int x = 100; x < 700 && white; x++ ) {
				white = form.Black[static_cast<size_t>( y ) * static_cast<size_t>( form.Width ) + static_cast<size_t>( x )] == 0;
			}
		}
		blank = white ? "100," + std::to_string( top ) + ",700," + std::to_string( top + 150 ) : "";
	}
	ASSERT_FALSE( blank.empty() );
	// Three fields in one run: the answers are expected in the order of the arguments, with a line
	// for the blank one too, so a caller can match lines to fields by position.
	const CHostRun run = RunHost( { "--form-marks", "--field", fieldText( frame ), "--field", fieldText( comb ), "--field", blank, page }, folder );
	ASSERT_EQ( run.Status, 0 ) << Report( run );
	const std::vector<std::string> lines = Lines( run.Out );
	ASSERT_EQ( lines.size(), 3u ) << Report( run );
	const RenderedPages::CPlacedField* fields[] = { &frame, &comb };
	const char* const kinds[] = { "frame", "comb" };
	for( size_t i = 0; i < 2; i++ ) {
		std::string kind;
		Twk::CRect rect;
		ASSERT_TRUE( ReadMarking( lines[i], kind, rect ) ) << Report( run );
		EXPECT_EQ( kind, kinds[i] ) << Report( run );
		// The truth is moved by the field's place, because the host reports rectangles in page
		// coordinates and not relative to the field.
		EXPECT_TRUE( WithinAPixel( rect, TruthMarking( fields[i]->Field, fields[i]->Left, fields[i]->Top ) ) ) << Report( run );
	}
	EXPECT_EQ( lines[2], "none" ) << Report( run );

	const std::string erased = folder + "/erased.tif";
	// With a single field the erased image can be written as well. The options --types and --cells
	// are passed along to show that they are accepted together with it.
	const CHostRun one = RunHost( { "--form-marks", "--types", "12", "--cells", "8", "--field", fieldText( comb ), "--output", erased, page }, folder );
	ASSERT_EQ( one.Status, 0 ) << Report( one );
	EXPECT_EQ( Lines( one.Out ).size(), 1u ) << Report( one );
	EXPECT_EQ( TiffCompression( erased ), 4 );
	const CPtr<Image::IImage> written = ReopenOnlyPage( erased );
	EXPECT_EQ( written->GetColorType(), Image::ICT_BlackWhite );
	// The output has the size of the field and not of the page, and it keeps the page's
	// resolution.
	ExpectSize( *written, comb.Field.Width, comb.Field.Height, 300 );
	// No marking, nothing written.
	const std::string nothing = folder + "/nothing.tif";
	const CHostRun none = RunHost( { "--form-marks", "--field", blank, "--output", nothing, page }, folder );
	// A field without a marking is a valid answer, so the status is 0, unlike the crop, where no
	// page found gives 1. The output file is still not written.
	EXPECT_EQ( none.Status, 0 ) << Report( none );
	EXPECT_EQ( none.Out, "none\n" );
	EXPECT_FALSE( Exists( nothing ) );

	struct CCase {
		const char* Name;
		std::vector<std::string> Arguments;
		int Status;
		const char* Message;
	};
	const std::string output = folder + "/out.tif";
	// Status 1 marks requests that are well formed but do not suit this page or the finders;
	// status 2 marks arguments that cannot be read or do not go together.
	const CCase cases[] = {
		{ "a field outside the page", { "--form-marks", "--field", "0,0,2481,100", page }, 1, "is not inside the page" },
		{ "a page out of range", { "--form-marks", "--page", "2", page }, 1, "there is no page 2" },
		{ "a type without finder", { "--form-marks", "--types", "1,5", "--field", fieldText( frame ), page }, 1, "error: " },
		{ "a bad list", { "--form-marks", "--types", "1,,2", page }, 2, "--types takes comma-separated integers" },
		{ "a list of words", { "--form-marks", "--types", "frame", page }, 2, "--types takes comma-separated integers" },
		{ "output with two fields", { "--form-marks", "--field", "0,0,10,10", "--field", "0,0,20,20", "--output", output, page }, 2,
			"--output writes the erased field of one --field at most" },
		{ "an empty field", { "--form-marks", "--field", "10,0,10,20", page }, 2, "--field takes LEFT,TOP,RIGHT,BOTTOM" },
		{ "a field of three numbers", { "--form-marks", "--field", "0,0,10", page }, 2, "--field takes LEFT,TOP,RIGHT,BOTTOM" },
		{ "no cells", { "--form-marks", "--cells", "0", page }, 2, "--cells takes a whole number from 1 on" },
		{ "a divider height not a number", { "--form-marks", "--divider-height", "x", page }, 2, "--divider-height takes a whole number" },
		{ "types without the form marks", { "--types", "1", page }, 2, "need --form-marks" },
		{ "a field without the form marks", { "--binarize", "--field", "0,0,10,10", page }, 2, "need --form-marks" },
		{ "form marks and binarize", { "--form-marks", "--binarize", page }, 2, "--form-marks goes with neither" },
		{ "form marks and the page list", { "--form-marks", "--pages", page }, 2, "--form-marks goes with neither" },
		{ "form marks and the formats", { "--form-marks", "--formats" }, 2, "--form-marks goes with neither" },
	};
	for( const CCase& test : cases ) {
		SCOPED_TRACE( test.Name );
		const CHostRun failed = RunHost( test.Arguments, folder );
		EXPECT_EQ( failed.Status, test.Status ) << Report( failed );
		EXPECT_NE( failed.Err.find( test.Message ), std::string::npos ) << Report( failed );
		// Failures leave standard output empty, so a program that reads markings from it is not
		// given a partial or misleading line.
		EXPECT_EQ( failed.Out, "" ) << Report( failed );
		EXPECT_FALSE( Exists( output ) );
	}
}

// The five lines of --quality, in order and in their forms; their numbers.
struct CQualityLines {
	// The defaults of -1 lie outside what the pattern can yield, which has no minus sign for these
	// values. Parsed tells whether the report had the expected form at all.
	double Analysed = -1;
	double Class2 = -1;
	double Class3 = -1;
	bool Glare = false;
	bool Parsed = false;
};

CQualityLines ParseQuality( const std::string& out )
{
	// One pattern for the whole report, so a missing, reordered or differently rounded line makes
	// it fail as a whole. It is tied to the end of the output but not to its beginning, so lines
	// may come before the report. The class 4 share is checked for its form and not captured.
	const std::regex form( "blur: analysed ([0-9]\\.[0-9]{3}), class 2 ([0-9]\\.[0-9]{3}), class 3 ([0-9]\\.[0-9]{3}), class 4 [0-9]\\.[0-9]{3}, "
						   "blocks [0-9]+ of class 2 and [0-9]+ of class 3\n"
						   "noise: signal-to-noise (unbounded|[0-9]+\\.[0-9]{2}), high noise (yes|no)\n"
						   "(glare: none|glare: threshold [0-9]+, centre -?[0-9]+\\.[0-9],-?[0-9]+\\.[0-9], semi-axes [0-9]+\\.[0-9] and "
						   "[0-9]+\\.[0-9], angle [0-9]+\\.[0-9] degrees)\n"
						   "low signal-to-noise: (yes|no)\n"
						   "flags: 0x[0-9a-f]{3}\n$" );
	std::smatch match;
	CQualityLines lines;
	if( std::regex_search( out, match, form ) ) {
		lines.Parsed = true;
		lines.Analysed = std::stod( match[1] );
		lines.Class2 = std::stod( match[2] );
		lines.Class3 = std::stod( match[3] );
		// Group 6 is the whole glare line; groups 4 and 5 before it are the signal-to-noise value
		// and the answer about high noise.
		lines.Glare = match[6] != "glare: none";
	}
	return lines;
}

// A sharp page and the same page blurred, written as TIFFs; the glare
// sample; a page too small to analyse and a bad option.
TEST_F( HostExampleTest, QualityOfSharpBlurredAndGlaredPages )
{
	const std::string folder = Folder();
	RenderedPages::CPageRequest request;
	request.Seed = 4;
	request.NoiseSigma = 2;
	// A copy and not a reference, unlike in the other tests: its pixels are replaced below, and
	// the cached page must stay as it was rendered.
	RenderedPages::CRenderedPage page = RenderedPages::CachedPage( request );
	const std::string sharp = folder + "/sharp.tif";
	WriteTiff( sharp, { GrayPage( page ) } );
	// Blurs the pixels already written as the sharp page. Both files therefore show the same text
	// and the same noise pattern, and blur is the one difference between them.
	page.Gray = PageDefects::Blurred( page.Gray, page.Width, page.Height, 3.0 );
	const std::string blurred = folder + "/blurred.tif";
	WriteTiff( blurred, { GrayPage( page ) } );
	const CHostRun sharpRun = RunHost( { "--quality", sharp }, folder );
	ASSERT_EQ( sharpRun.Status, 0 ) << Report( sharpRun );
	const CHostRun blurredRun = RunHost( { "--quality", blurred }, folder );
	ASSERT_EQ( blurredRun.Status, 0 ) << Report( blurredRun );
	const CHostRun sampleRun = RunHost( { "--quality" }, folder );
	ASSERT_EQ( sampleRun.Status, 0 ) << Report( sampleRun );
	const CQualityLines sharpLines = ParseQuality( sharpRun.Out );
	const CQualityLines blurredLines = ParseQuality( blurredRun.Out );
	const CQualityLines sampleLines = ParseQuality( sampleRun.Out );
	ASSERT_TRUE( sharpLines.Parsed ) << Report( sharpRun );
	ASSERT_TRUE( blurredLines.Parsed ) << Report( blurredRun );
	ASSERT_TRUE( sampleLines.Parsed ) << Report( sampleRun );
	EXPECT_FALSE( sharpLines.Glare );
	EXPECT_FALSE( blurredLines.Glare );
	EXPECT_TRUE( sampleLines.Glare ) << Report( sampleRun );
	// Some part of the page must have been analysed. Otherwise the comparison of the blur classes
	// below could hold without saying anything about the page.
	EXPECT_GT( sharpLines.Analysed, 0 ) << Report( sharpRun );
	// Compares the two pages with each other and not with fixed numbers, so the test checks the
	// direction of the measure and survives small changes of its scale.
	EXPECT_GT( blurredLines.Class2 + blurredLines.Class3, sharpLines.Class2 + sharpLines.Class3 ) << Report( sharpRun ) << Report( blurredRun );

	const CPtr<Image::IImage> tiny = services->CreateGrayMemoryImage( 16, 16, 300, 4 );
	{
		const auto writer = Image::GetGrayImageWriter( tiny.Ptr() );
		for( int y = 0; y < 16; y++ ) {
			Image::CGrayColor* line = writer->GetLineBuffer( y );
			// Filled with one value, so the content is defined; the image is refused for its size
			// of 16 x 16.
			std::fill( line, line + 16, Image::CGrayColor( 30 ) );
			writer->ReleaseLine( y );
		}
	}
	const std::string small = folder + "/small.tif";
	WriteTiff( small, { tiny } );
	const CHostRun smallRun = RunHost( { "--quality", small }, folder );
	EXPECT_EQ( smallRun.Status, 1 ) << Report( smallRun );
	EXPECT_NE( smallRun.Err.find( "error:" ), std::string::npos ) << Report( smallRun );
	// The file is the sharp page that was analysed above, so the refusal can only come from the
	// combination of options.
	const CHostRun refused = RunHost( { "--quality", "--binarize", sharp }, folder );
	EXPECT_EQ( refused.Status, 2 ) << Report( refused );
	EXPECT_NE( refused.Err.find( "--quality goes with --page alone" ), std::string::npos ) << Report( refused );
}

// The passport road on a rendered spread, with page networks of a fixed
// answer that the host reads through a settings file naming their folder.
class HostPassportTest : public HostModelsTest {
protected:
	// One constant network is used for both parts of the model, so what the host reports does not
	// hang on trained weights.
	void SetUp() override
	{
		UseModelsFolder();
		const auto constant = PassportModels::ConstantPageClassifier( 0.f );
		WriteModel( "CnnPassportPagesClassifier.cnnmodel", PassportModels::SavePagesModel( *constant, *constant ) );
	}
};

TEST_F( HostPassportTest, PrintsTheSpreadAndDrawsItsPages )
{
	const PassportTests::CRenderedSpread spread = PassportTests::RenderSpread( 0, 7 );
	const std::string photo = folder + "/spread.png";
	WritePng( photo, spread.Image.Ptr() );
	const std::string picture = folder + "/spread-pages.png";
	const CHostRun run = RunHost( { "--passport", "--picture", picture, photo }, folder );
	ASSERT_EQ( run.Status, 0 ) << Report( run );
	std::smatch match;
	// Only the fold is compared with the drawn spread. The orientation has to be printed as a
	// number from 0 to 3, but its value is left open.
	ASSERT_TRUE( std::regex_search( run.Out, match,
		std::regex( "passport 1: fold (horizontal|vertical), orientation ([0-3]), confidence [0-9.]+\n" ) ) ) << Report( run );
	// Read before the loop below, which searches again with the same match object and replaces its
	// groups.
	EXPECT_EQ( match[1], spread.VerticalFold ? "vertical" : "horizontal" );
	for( size_t page = 0; page < 2; page++ ) {
		const std::regex line( "page " + std::to_string( page + 1 ) +
			": (-?[0-9]+),(-?[0-9]+) (-?[0-9]+),(-?[0-9]+) (-?[0-9]+),(-?[0-9]+) (-?[0-9]+),(-?[0-9]+)\n" );
		ASSERT_TRUE( std::regex_search( run.Out, match, line ) ) << Report( run );
		// Printed top-left, top-right, bottom-right, bottom-left.
		const auto& truth = spread.Pages[page];
		// The truth keeps its corners row by row, top-left, top-right, bottom-left, bottom-right,
		// so its last two are exchanged to get the clockwise order of the report.
		const Twk::CPoint expected[4] = { truth[0], truth[1], truth[3], truth[2] };
		// A twentieth of the page's diagonal: for a page with a diagonal of 600 pixels a corner
		// may lie up to 30 pixels from the drawn one.
		const double tolerance = 0.05 * PassportTests::Diagonal( truth );
		for( size_t k = 0; k < 4; k++ ) {
			EXPECT_LE( std::hypot( std::stoi( match[2 * k + 1] ) - expected[k].x, std::stoi( match[2 * k + 2] ) - expected[k].y ), tolerance )
				<< Report( run );
		}
	}
	const CPtr<Image::IImage> drawn = ReopenOnlyPage( picture );
	EXPECT_EQ( drawn->GetColorType(), Image::ICT_Color );
	EXPECT_EQ( drawn->GetImageInfo()->GetWidth(), 1200 );
	// The dot of the first page's top-left corner, in the mark colour.
	const cv::Mat pixels = PassportTests::ToMat( drawn.Ptr() );
	// The matrix is indexed by row and then column, hence y before x. The dot is looked for at the
	// drawn corner although it is placed at the found one, so the detection must be near enough
	// for the dot to cover this pixel.
	const cv::Vec3b dot = pixels.at<cv::Vec3b>( spread.Pages[0][0].y, spread.Pages[0][0].x );
	// Bounds and not exact values, which leaves room for smoothing at the rim of the dot.
	EXPECT_GT( dot[1], 150 );
	EXPECT_LT( dot[2], 100 );
}

TEST_F( HostPassportTest, ABareTableHasNoPassportAndWrongCallsAreRefused )
{
	const std::string photo = folder + "/table.png";
	// A photo of one colour, so there is neither a page edge nor a fold to be found.
	WritePng( photo, PassportTests::RgbImage( 600, 400, []( int, int ) { return Image::CRGBColor{ 60, 90, 120 }; } ).Ptr() );
	const std::string picture = folder + "/table-pages.png";
	const CHostRun none = RunHost( { "--passport", "--picture", picture, photo }, folder );
	EXPECT_EQ( none.Status, 1 ) << Report( none );
	EXPECT_NE( none.Out.find( "passport: none\n" ), std::string::npos ) << Report( none );
	EXPECT_FALSE( Exists( picture ) );
	// The pair --passport and --fast-crop is given in both orders and must bring the same message,
	// so the answer does not depend on which option is read first. The last case passes the option
	// check and fails on the missing file with status 1.
	const struct {
		std::vector<std::string> Arguments;
		int Status;
		const char* Message;
	} refused[] = {
		{ { "--passport" }, 2, "--passport needs a photo" },
		{ { "--passport", "--crop", photo }, 2, "--passport goes with --picture and --lib-dir alone" },
		{ { "--passport", "--fast-crop", photo }, 2, "--passport goes with --picture and --lib-dir alone" },
		{ { "--fast-crop", "--passport", photo }, 2, "--passport goes with" },
		{ { "--passport", "--output", folder + "/out.png", photo }, 2, "--passport goes with" },
		{ { "--passport", folder + "/missing.png" }, 1, "error: passport: " },
	};
	for( const auto& c : refused ) {
		const CHostRun run = RunHost( c.Arguments, folder );
		EXPECT_EQ( run.Status, c.Status ) << Report( run );
		EXPECT_NE( run.Err.find( c.Message ), std::string::npos ) << Report( run );
	}
}

} // namespace
