// The host example as a user runs it: help and version, the formats list,
// the output's format from its extension, an output that names the input,
// errors that name the output, and a page that fails among pages that do not.
#include "tests/formats/FormatFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>

namespace {

using namespace FormatFixtures;

std::string HostProgram()
{
	char self[4096] = {};
	const ssize_t length = ::readlink( "/proc/self/exe", self, sizeof( self ) - 1 );
	const std::string path( self, length > 0 ? static_cast<size_t>( length ) : 0 );
	return path.substr( 0, path.rfind( '/' ) ) + "/image-host";
}

struct CRun {
	int Status = -1;
	std::string Output;
};

// Runs the host with the arguments (the test's own words), its output and
// errors together.
CRun Host( const std::string& arguments )
{
	CRun run;
	std::FILE* pipe = ::popen( ( HostProgram() + " " + arguments + " 2>&1" ).c_str(), "r" );
	EXPECT_NE( pipe, nullptr );
	std::array<char, 4096> buffer;
	size_t got = 0;
	while( ( got = std::fread( buffer.data(), 1, buffer.size(), pipe ) ) > 0 ) {
		run.Output.append( buffer.data(), got );
	}
	const int status = ::pclose( pipe );
	run.Status = WIFEXITED( status ) ? WEXITSTATUS( status ) : -1;
	return run;
}

void Save( const std::string& path, const std::vector<uint8_t>& bytes )
{
	std::ofstream( path, std::ios::binary ).write( reinterpret_cast<const char*>( bytes.data() ), static_cast<std::streamsize>( bytes.size() ) );
}

std::vector<uint8_t> Load( const std::string& path )
{
	std::ifstream in( path, std::ios::binary );
	return std::vector<uint8_t>( std::istreambuf_iterator<char>( in ), std::istreambuf_iterator<char>() );
}

TEST( HostExampleTest, HelpVersionAndFormats )
{
	const CRun help = Host( "--help" );
	EXPECT_EQ( help.Status, 0 );
	EXPECT_NE( help.Output.find( "usage: image-host" ), std::string::npos ) << help.Output;
	const CRun version = Host( "--version" );
	EXPECT_EQ( version.Status, 0 );
	EXPECT_EQ( version.Output, "image-host 1.0\n" );
	EXPECT_EQ( Host( "--no-such-option" ).Status, 2 );
	const CRun formats = Host( "--formats" );
	EXPECT_EQ( formats.Status, 0 );
	for( const char* line : { "PDF        yes   no     pdf", "WebP       yes   yes    webp", "TIFF       yes   yes    tif tiff" } ) {
		EXPECT_NE( formats.Output.find( line ), std::string::npos ) << formats.Output;
	}
}

TEST( HostExampleTest, OutputFormatFollowsItsExtensionAndNeverTheInput )
{
	const std::string folder = TestSupport::OutputFolder( "HostExampleTest" );
	const std::string input = folder + "/page.tif";
	Save( input, WriteFile( Image::IFF_Tiff, { MakeImage( TextPage( 64, 40, 2 ) ) } ) );
	// Headers only: no page line without --pages.
	const CRun png = Host( input + " --output " + folder + "/page-out.png" );
	EXPECT_EQ( png.Status, 0 ) << png.Output;
	EXPECT_NE( png.Output.find( "page.tif: TIFF, 1 page\nWriting PNG" ), std::string::npos ) << png.Output;
	const std::vector<uint8_t> written = Load( folder + "/page-out.png" );
	ASSERT_GE( written.size(), 8u );
	EXPECT_EQ( std::string( written.begin() + 1, written.begin() + 4 ), "PNG" );
	EXPECT_EQ( ReadPage( written ), TextPage( 64, 40, 2 ) );
	const CRun pages = Host( "--pages " + input + " --output " + folder + "/page-out.gif" );
	EXPECT_NE( pages.Output.find( "page.tif: TIFF, 1 page\n  page 1: 64 x 40 pixels" ), std::string::npos ) << pages.Output;
	EXPECT_EQ( std::string( reinterpret_cast<const char*>( Load( folder + "/page-out.gif" ).data() ), 3 ), "GIF" );
	// The input itself, by another spelling of its name.
	const std::vector<uint8_t> before = Load( input );
	const CRun same = Host( input + " --output " + folder + "/../HostExampleTest/page.tif" );
	EXPECT_NE( same.Status, 0 );
	EXPECT_NE( same.Output.find( "is the input" ), std::string::npos ) << same.Output;
	EXPECT_EQ( Load( input ), before );
	// An output the host cannot write names itself, not a temporary file.
	const CRun missing = Host( input + " --output " + folder + "/no-such-folder/out.png" );
	EXPECT_NE( missing.Status, 0 );
	EXPECT_NE( missing.Output.find( "no-such-folder/out.png'" ), std::string::npos ) << missing.Output;
	EXPECT_EQ( missing.Output.find( ".tmp" ), std::string::npos ) << missing.Output;
}

TEST( HostExampleTest, APageThatFailsIsReportedAndTheOthersConverted )
{
	const std::string folder = TestSupport::OutputFolder( "HostExampleTest" );
	std::vector<uint8_t> dcx = WriteFile( Image::IFF_Dcx,
		{ MakeImage( TextPage( 40, 20, 1 ) ), MakeImage( TextPage( 40, 20, 2 ) ), MakeImage( TextPage( 40, 20, 3 ) ) } );
	// The second page's offset points into the table.
	dcx[8] = 16;
	dcx[9] = dcx[10] = dcx[11] = 0;
	Save( folder + "/pages.dcx", dcx );
	const CRun run = Host( folder + "/pages.dcx --output " + folder + "/pages.tif" );
	EXPECT_EQ( run.Status, 1 );
	EXPECT_NE( run.Output.find( "page 2: error writing " + folder + "/pages.tif:" ), std::string::npos ) << run.Output;
	const Twk::CPtr<Image::IImageFile> file = OpenFile( Load( folder + "/pages.tif" ) );
	ASSERT_EQ( file->GetPageCount(), 2 );
	EXPECT_EQ( ReadPixels( file->GetPageImage( 1 ).Ptr() ), TextPage( 40, 20, 3 ) );
}

} // namespace
