// Writes the colour patterns of the shared "Image.Patterns" folder:
//   image-color-patterns CMYK.icc FOLDER
// gives FOLDER/USWebCoatedSWOP.icc, a copy of the CMYK profile, and
// FOLDER/USWebCoatedSWOP.arc, the built-in CMYK table of the colour
// transform manager sampled from that profile into sRGB through lcms2 at
// every grid node (the nodes past ink 255 take the colour of 255).
#include "image/color/ImageColorTransformManager.h"
#include "image/models/ModelWriters.h"

#include "framework/FileSystem.h"
#include "framework/Module.h"

#include <lcms2.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace {

// The grid of the written table: a node every 16 levels of each ink.
constexpr uint32_t GridShift = 4;

std::vector<uint8_t> ReadFile( const char* path )
{
	std::ifstream file( path, std::ios::binary );
	if( !file ) {
		throw std::runtime_error( std::string( "cannot read " ) + path );
	}
	return std::vector<uint8_t>( std::istreambuf_iterator<char>( file ), std::istreambuf_iterator<char>() );
}

void WriteFile( const std::string& path, const std::vector<uint8_t>& bytes )
{
	std::ofstream file( path, std::ios::binary | std::ios::trunc );
	file.write( reinterpret_cast<const char*>( bytes.data() ), static_cast<std::streamsize>( bytes.size() ) );
	if( !file.flush() ) {
		throw std::runtime_error( "cannot write " + path );
	}
}

std::vector<uint8_t> SampledTable( const std::vector<uint8_t>& profileBytes )
{
	cmsHPROFILE cmyk = cmsOpenProfileFromMem( profileBytes.data(), static_cast<cmsUInt32Number>( profileBytes.size() ) );
	if( cmyk == nullptr || cmsGetColorSpace( cmyk ) != cmsSigCmykData ) {
		throw std::runtime_error( "not a CMYK profile" );
	}
	cmsHPROFILE srgb = cmsCreate_sRGBProfile();
	cmsHTRANSFORM transform = cmsCreateTransform( cmyk, TYPE_CMYK_8, srgb, TYPE_BGR_8, INTENT_PERCEPTUAL, 0 );
	cmsCloseProfile( srgb );
	cmsCloseProfile( cmyk );
	if( transform == nullptr ) {
		throw std::runtime_error( "no transform from the CMYK profile" );
	}
	const Twk::CPtr<Image::CImageColorTransformManager> manager( new Image::CImageColorTransformManager );
	manager->Fill( GridShift, [transform]( const int inks[4] ) {
		uint8_t in[4];
		for( int i = 0; i < 4; i++ ) {
			in[i] = static_cast<uint8_t>( std::min( inks[i], 255 ) );
		}
		Image::CImageColorTransformManager::CEntry entry;
		cmsDoTransform( transform, in, &entry, 1 );
		return entry;
	} );
	cmsDeleteTransform( transform );
	return Image::SaveSerializedObject( *manager );
}

} // namespace

int main( int argc, char** argv )
{
	if( argc != 3 ) {
		std::fprintf( stderr, "usage: %s CMYK.icc FOLDER\n", argv[0] );
		return 2;
	}
	int result = 0;
	Twk::StartUp();
	try {
		const std::vector<uint8_t> profile = ReadFile( argv[1] );
		const Twk::CUnicodeString folder = Twk::CUnicodeString::FromUtf8( argv[2] );
		Twk::FileSystem::CreateDirectory( folder );
		WriteFile( Twk::FileSystem::Merge( folder, u"USWebCoatedSWOP.icc" ).ToUtf8(), profile );
		WriteFile( Twk::FileSystem::Merge( folder, u"USWebCoatedSWOP.arc" ).ToUtf8(), SampledTable( profile ) );
	} catch( const std::exception& e ) {
		std::fprintf( stderr, "%s\n", e.what() );
		result = 1;
	}
	Twk::ShutDown();
	return result;
}
