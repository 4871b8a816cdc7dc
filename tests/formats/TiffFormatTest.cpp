// The TIFF reader over files that libtiff writes here in the layouts the
// module does not write itself: tiles, separate planes, palettes, 2-, 4- and
// 16-bit samples, bit orders, centimetre resolutions, CMYK and JPEG data.
#include "image/metadata/MetadataEntry.h"
#include "siblings/formats/TiffImageFileFormat.h"
#include "tests/formats/FormatFixtures.h"
#include "tests/support/TestSupport.h"

#include "framework/FileSystem.h"

#include <tiffio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <tuple>

namespace {

using namespace FormatFixtures;

// The bytes of a one-page TIFF file that libtiff writes with the tags set by
// setup, the image data given as stored strips, tiles or rows.
std::vector<uint8_t> LibtiffFile( const std::function<void( TIFF* )>& write )
{
	// Tests run in processes of their own at once: one file name per test and call.
	static int calls = 0;
	const std::string path = TestSupport::OutputFolder( "TiffFormatTest" ) + "/" +
		testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + std::to_string( calls++ ) + ".tif";
	TIFF* tif = TIFFOpen( path.c_str(), "w" );
	EXPECT_NE( tif, nullptr );
	write( tif );
	TIFFClose( tif );
	std::ifstream in( path, std::ios::binary );
	std::vector<uint8_t> bytes( std::istreambuf_iterator<char>( in ), {} );
	Twk::FileSystem::Remove( Twk::CUnicodeString::FromUtf8( path ) );
	KeepSeed( "tiff", bytes );
	return bytes;
}

void SetBasics( TIFF* tif, uint32_t width, uint32_t height, uint16_t bits, uint16_t samples, uint16_t photometric )
{
	TIFFSetField( tif, TIFFTAG_IMAGEWIDTH, width );
	TIFFSetField( tif, TIFFTAG_IMAGELENGTH, height );
	TIFFSetField( tif, TIFFTAG_BITSPERSAMPLE, bits );
	TIFFSetField( tif, TIFFTAG_SAMPLESPERPIXEL, samples );
	TIFFSetField( tif, TIFFTAG_PHOTOMETRIC, photometric );
	TIFFSetField( tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG );
	TIFFSetField( tif, TIFFTAG_XRESOLUTION, 300.0f );
	TIFFSetField( tif, TIFFTAG_YRESOLUTION, 300.0f );
	TIFFSetField( tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH );
}

void WriteRows( TIFF* tif, std::vector<std::vector<uint8_t>> rows, uint16_t sample = 0 )
{
	for( size_t y = 0; y < rows.size(); y++ ) {
		ASSERT_EQ( TIFFWriteScanline( tif, rows[y].data(), static_cast<uint32_t>( y ), sample ), 1 );
	}
}

CPixels Page( TImageColorType colorType, int width, const std::vector<std::vector<uint8_t>>& rows, int resolution = 300 )
{
	return PageOfRows( colorType, width, rows, resolution );
}

TEST( TiffFormatTest, GrayDepthsAndPhotometricKinds )
{
	// 4-bit light values 0, 5, 15; 2-bit ink values; 16-bit light.
	EXPECT_EQ( ReadPage( LibtiffFile( []( TIFF* tif ) {
		SetBasics( tif, 3, 1, 4, 1, PHOTOMETRIC_MINISBLACK );
		WriteRows( tif, { { 0x05, 0xF0 } } );
	} ) ),
		Page( Image::ICT_Gray, 3, { { 255, 170, 0 } } ) );
	EXPECT_EQ( ReadPage( LibtiffFile( []( TIFF* tif ) {
		SetBasics( tif, 4, 1, 2, 1, PHOTOMETRIC_MINISWHITE );
		WriteRows( tif, { { 0x1B } } );
	} ) ),
		Page( Image::ICT_Gray, 4, { { 0, 85, 170, 255 } } ) );
	EXPECT_EQ( ReadPage( LibtiffFile( []( TIFF* tif ) {
		SetBasics( tif, 2, 1, 16, 1, PHOTOMETRIC_MINISBLACK );
		const uint16_t row[2] = { 0xFFFF, 0x1234 };
		ASSERT_EQ( TIFFWriteScanline( tif, const_cast<uint16_t*>( row ), 0, 0 ), 1 );
	} ) ),
		Page( Image::ICT_Gray, 2, { { 0, 255 - 0x12 } } ) );
	// A 1-bit page whose 1 bits are white.
	EXPECT_EQ( ReadPage( LibtiffFile( []( TIFF* tif ) {
		SetBasics( tif, 4, 1, 1, 1, PHOTOMETRIC_MINISBLACK );
		WriteRows( tif, { { 0xA0 } } );
	} ) ),
		Page( Image::ICT_BlackWhite, 4, { { 0, 1, 0, 1 } } ) );
}

TEST( TiffFormatTest, PalettesAndBitOrder )
{
	// Two entries black and white: a run-length page; 16-bit table values.
	EXPECT_EQ( ReadPage( LibtiffFile( []( TIFF* tif ) {
		SetBasics( tif, 4, 1, 1, 1, PHOTOMETRIC_PALETTE );
		uint16_t red[2] = { 65535, 0 }, green[2] = { 65535, 0 }, blue[2] = { 65535, 0 };
		TIFFSetField( tif, TIFFTAG_COLORMAP, red, green, blue );
		WriteRows( tif, { { 0x60 } } );
	} ) ),
		Page( Image::ICT_BlackWhite, 4, { { 0, 1, 1, 0 } } ) );
	// Colour entries written as 8-bit values in the 16-bit table.
	EXPECT_EQ( ReadPage( LibtiffFile( []( TIFF* tif ) {
		SetBasics( tif, 2, 1, 4, 1, PHOTOMETRIC_PALETTE );
		uint16_t red[16] = { 255, 0 }, green[16] = { 0, 0 }, blue[16] = { 0, 255 };
		TIFFSetField( tif, TIFFTAG_COLORMAP, red, green, blue );
		WriteRows( tif, { { 0x10 } } );
	} ) ),
		Page( Image::ICT_Color, 2, { { 255, 0, 0, 0, 0, 255 } } ) );
	// The low bit first in every byte.
	EXPECT_EQ( ReadPage( LibtiffFile( []( TIFF* tif ) {
		SetBasics( tif, 8, 1, 1, 1, PHOTOMETRIC_MINISWHITE );
		TIFFSetField( tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB );
		TIFFSetField( tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4 );
		WriteRows( tif, { { 0xC1 } } );
	} ) ),
		Page( Image::ICT_BlackWhite, 8, { { 1, 1, 0, 0, 0, 0, 0, 1 } } ) );
}

// Every CCITT coding libtiff writes, in strips, both bit orders and both
// photometric kinds, decoded straight to run lines: the same pixels.
TEST( TiffFormatTest, CcittCodingsInStripsDecodeToTheirPixels )
{
	const int width = 77;
	const int height = 40;
	std::mt19937 random( 7 );
	std::vector<std::vector<uint8_t>> pixels( height, std::vector<uint8_t>( width, 0 ) );
	for( auto& row : pixels ) {
		for( int x = 0; x < width; ) {
			const int run = 1 + static_cast<int>( random() % 9 );
			const uint8_t black = random() % 2;
			for( int end = std::min( width, x + run ); x < end; x++ ) {
				row[x] = black;
			}
		}
	}
	const struct {
		uint16_t compression;
		uint32_t options;
		uint16_t fillOrder;
		uint16_t photometric;
	} cases[] = {
		{ COMPRESSION_CCITTFAX4, 0, FILLORDER_MSB2LSB, PHOTOMETRIC_MINISWHITE },
		{ COMPRESSION_CCITTFAX4, 0, FILLORDER_LSB2MSB, PHOTOMETRIC_MINISBLACK },
		{ COMPRESSION_CCITTFAX3, 0, FILLORDER_MSB2LSB, PHOTOMETRIC_MINISWHITE },
		{ COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, FILLORDER_MSB2LSB, PHOTOMETRIC_MINISWHITE },
		{ COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, FILLORDER_LSB2MSB, PHOTOMETRIC_MINISBLACK },
		{ COMPRESSION_CCITTRLE, 0, FILLORDER_MSB2LSB, PHOTOMETRIC_MINISWHITE },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( testing::Message() << "compression " << c.compression << ", options " << c.options << ", fill order " << c.fillOrder
											<< ", photometric " << c.photometric );
		const bool blackIsOne = c.photometric == PHOTOMETRIC_MINISWHITE;
		const std::vector<uint8_t> file = LibtiffFile( [&]( TIFF* tif ) {
			SetBasics( tif, width, height, 1, 1, c.photometric );
			TIFFSetField( tif, TIFFTAG_COMPRESSION, c.compression );
			TIFFSetField( tif, TIFFTAG_FILLORDER, c.fillOrder );
			TIFFSetField( tif, TIFFTAG_ROWSPERSTRIP, 16 );
			if( c.compression == COMPRESSION_CCITTFAX3 ) {
				TIFFSetField( tif, TIFFTAG_GROUP3OPTIONS, c.options );
			}
			std::vector<std::vector<uint8_t>> rows;
			for( const auto& row : pixels ) {
				std::vector<uint8_t> bits( ( width + 7 ) / 8, 0 );
				for( int x = 0; x < width; x++ ) {
					bits[x / 8] |= static_cast<uint8_t>( ( row[x] == ( blackIsOne ? 1 : 0 ) ? 1 : 0 ) << ( 7 - x % 8 ) );
				}
				rows.push_back( bits );
			}
			WriteRows( tif, rows );
		} );
		EXPECT_EQ( ReadPage( file ), Page( Image::ICT_BlackWhite, width, pixels ) );
		// Cut short: an error, never a page.
		std::vector<uint8_t> cut( file.begin(), file.begin() + static_cast<ptrdiff_t>( file.size() * 3 / 4 ) );
		EXPECT_NE( TestSupport::RaisedError( [&] { ReadPage( cut ); } ), "" );
	}
}

TEST( TiffFormatTest, TilesAndSeparatePlanes )
{
	const CPixels colour = TonePage( 40, 37, Image::ICT_Color, 5, 300 );
	// Rows of the page in red, green, blue order.
	const auto rgbRow = [&]( int y ) {
		std::vector<uint8_t> row( 3 * 40 );
		for( int x = 0; x < 40; x++ ) {
			for( int c = 0; c < 3; c++ ) {
				row[3 * x + c] = colour.Row( y )[3 * x + 2 - c];
			}
		}
		return row;
	};
	EXPECT_EQ( ReadPage( LibtiffFile( [&]( TIFF* tif ) {
		SetBasics( tif, 40, 37, 8, 3, PHOTOMETRIC_RGB );
		TIFFSetField( tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE );
		TIFFSetField( tif, TIFFTAG_TILEWIDTH, 16 );
		TIFFSetField( tif, TIFFTAG_TILELENGTH, 16 );
		std::vector<uint8_t> tile( 16 * 16 * 3 );
		for( uint32_t ty = 0; ty < 37; ty += 16 ) {
			for( uint32_t tx = 0; tx < 40; tx += 16 ) {
				std::fill( tile.begin(), tile.end(), 0 );
				for( uint32_t y = ty; y < std::min<uint32_t>( 37, ty + 16 ); y++ ) {
					const std::vector<uint8_t> row = rgbRow( static_cast<int>( y ) );
					for( uint32_t x = tx; x < std::min<uint32_t>( 40, tx + 16 ); x++ ) {
						std::copy( row.begin() + 3 * x, row.begin() + 3 * x + 3, tile.begin() + 3 * ( ( y - ty ) * 16 + x - tx ) );
					}
				}
				ASSERT_GT( TIFFWriteTile( tif, tile.data(), tx, ty, 0, 0 ), 0 );
			}
		}
	} ) ),
		colour );
	EXPECT_EQ( ReadPage( LibtiffFile( [&]( TIFF* tif ) {
		SetBasics( tif, 40, 37, 8, 3, PHOTOMETRIC_RGB );
		TIFFSetField( tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE );
		TIFFSetField( tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW );
		TIFFSetField( tif, TIFFTAG_ROWSPERSTRIP, 10 );
		for( uint16_t s = 0; s < 3; s++ ) {
			for( int y = 0; y < 37; y++ ) {
				std::vector<uint8_t> plane( 40 );
				for( int x = 0; x < 40; x++ ) {
					plane[x] = rgbRow( y )[3 * x + s];
				}
				ASSERT_EQ( TIFFWriteScanline( tif, plane.data(), static_cast<uint32_t>( y ), s ), 1 );
			}
		}
	} ) ),
		colour );
	// A tiled black-white page.
	const CPixels text = TextPage( 50, 20, 5 );
	EXPECT_EQ( ReadPage( LibtiffFile( [&]( TIFF* tif ) {
		SetBasics( tif, 50, 20, 1, 1, PHOTOMETRIC_MINISWHITE );
		TIFFSetField( tif, TIFFTAG_TILEWIDTH, 32 );
		TIFFSetField( tif, TIFFTAG_TILELENGTH, 16 );
		std::vector<uint8_t> tile( 4 * 16 );
		for( uint32_t ty = 0; ty < 20; ty += 16 ) {
			for( uint32_t tx = 0; tx < 50; tx += 32 ) {
				std::fill( tile.begin(), tile.end(), 0 );
				for( uint32_t y = ty; y < std::min<uint32_t>( 20, ty + 16 ); y++ ) {
					for( uint32_t x = tx; x < std::min<uint32_t>( 50, tx + 32 ); x++ ) {
						if( text.Row( static_cast<int>( y ) )[x] != 0 ) {
							tile[( y - ty ) * 4 + ( x - tx ) / 8] |= static_cast<uint8_t>( 0x80 >> ( ( x - tx ) % 8 ) );
						}
					}
				}
				ASSERT_GT( TIFFWriteTile( tif, tile.data(), tx, ty, 0, 0 ), 0 );
			}
		}
	} ) ),
		text );
}

TEST( TiffFormatTest, ResolutionUnitsAndOrientation )
{
	const Twk::CPtr<Image::IImageFile> file = OpenFile( LibtiffFile( []( TIFF* tif ) {
		SetBasics( tif, 1, 1, 8, 1, PHOTOMETRIC_MINISBLACK );
		TIFFSetField( tif, TIFFTAG_XRESOLUTION, 118.11f );
		TIFFSetField( tif, TIFFTAG_YRESOLUTION, 78.74f );
		TIFFSetField( tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER );
		TIFFSetField( tif, TIFFTAG_ORIENTATION, ORIENTATION_BOTRIGHT );
		WriteRows( tif, { { 0 } } );
	} ) );
	const Twk::CPtr<Image::IImage> image = file->GetPageImage( 0 );
	const Twk::CPtr<Image::IImageInfo> info = image->GetImageInfo();
	EXPECT_EQ( info->GetHorizontalResolution(), 300 );
	EXPECT_EQ( info->GetVerticalResolution(), 200 );
	// The orientation and the source format are recorded, not applied.
	const Twk::CPtr<Image::IMetadata> metadata = info->GetMetadata();
	ASSERT_NE( metadata, nullptr );
	int64_t value = 0;
	ASSERT_NE( metadata->GetEntry( u"orientation" ), nullptr );
	EXPECT_TRUE( metadata->GetEntry( u"orientation" )->GetIntegerValue( value ) );
	EXPECT_EQ( value, ORIENTATION_BOTRIGHT );
	EXPECT_TRUE( metadata->GetEntry( u"img/sourceFileFormat" )->GetIntegerValue( value ) );
	EXPECT_EQ( value, Image::IFF_Tiff );
	// Without a unit the values are only an aspect ratio.
	EXPECT_EQ( ReadPage( LibtiffFile( []( TIFF* tif ) {
		SetBasics( tif, 1, 1, 8, 1, PHOTOMETRIC_MINISBLACK );
		TIFFSetField( tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_NONE );
		WriteRows( tif, { { 255 } } );
	} ) ),
		Page( Image::ICT_Gray, 1, { { 0 } }, 0 ) );
}

TEST( TiffFormatTest, OtherKindsReadAsColourOverWhite )
{
	// CMYK: no ink is white, full black ink is black, full cyan is cyan.
	EXPECT_EQ( ReadPage( LibtiffFile( []( TIFF* tif ) {
		SetBasics( tif, 3, 1, 8, 4, PHOTOMETRIC_SEPARATED );
		TIFFSetField( tif, TIFFTAG_INKSET, INKSET_CMYK );
		WriteRows( tif, { { 0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0 } } );
	} ) ),
		Page( Image::ICT_Color, 3, { { 255, 255, 255, 0, 0, 0, 255, 255, 0 } } ) );
	// RGB with unassociated alpha: a transparent pixel is white.
	EXPECT_EQ( ReadPage( LibtiffFile( []( TIFF* tif ) {
		SetBasics( tif, 2, 1, 8, 4, PHOTOMETRIC_RGB );
		const uint16_t extra[1] = { EXTRASAMPLE_UNASSALPHA };
		TIFFSetField( tif, TIFFTAG_EXTRASAMPLES, 1, extra );
		WriteRows( tif, { { 10, 20, 30, 0, 255, 0, 0, 255 } } );
	} ) ),
		Page( Image::ICT_Color, 2, { { 255, 255, 255, 0, 0, 255 } } ) );
}

TEST( TiffFormatTest, JpegDataReadsClose )
{
	const CPixels colour = TonePage( 64, 48, Image::ICT_Color, 9, 300, true );
	const CPixels gray = TonePage( 64, 48, Image::ICT_Gray, 9, 300, true );
	for( const auto compression : { Image::IC_Jpeg, Image::IC_JpegYCbCr } ) {
		Image::CImageWriteParams params;
		params.SetCompression( compression );
		params.SetQuality( 95 );
		const CPixels read = ReadPage( WriteFile( Image::IFF_Tiff, { MakeImage( colour ) }, &params ) );
		ASSERT_EQ( read.ColorType, Image::ICT_Color );
		EXPECT_LT( MeanDifference( read, colour ), 5.0 ) << compression;
	}
	Image::CImageWriteParams params;
	params.SetCompression( Image::IC_Jpeg );
	const CPixels read = ReadPage( WriteFile( Image::IFF_Tiff, { MakeImage( gray ) }, &params ) );
	ASSERT_EQ( read.ColorType, Image::ICT_Gray );
	EXPECT_LT( MeanDifference( read, gray ), 3.0 );
}

// The reader over a caller's file that starts after other bytes.
TEST( TiffFormatTest, ReaderStartsAtTheFilePosition )
{
	const CPixels page = TextPage( 30, 9, 2 );
	std::vector<uint8_t> bytes( 5, 0xEE );
	const std::vector<uint8_t> tiff = WriteFile( Image::IFF_Tiff, { MakeImage( page ), MakeImage( page ) } );
	bytes.insert( bytes.end(), tiff.begin(), tiff.end() );
	Twk::CMemoryFile file( bytes.data(), bytes.size() );
	file.Seek( 5, Twk::CBaseFile::SeekBegin );
	ImageFormats::CTiffReader reader( file );
	EXPECT_EQ( reader.PageCount(), 2 );
	CRowsSink sink;
	reader.DecodePage( 1, sink, false );
	EXPECT_EQ( sink.pixels, page );
	EXPECT_EQ( sink.rowsPut, std::vector<int>( 9, 1 ) );
}

// Integer samples of any depth scaled to 8 bits, signed ones offset, floats
// clamped from 0..1, gray with alpha over white: all gray pages.
TEST( TiffFormatTest, SampleKindsOfEveryDepthAndFormatReadAsGray )
{
	const auto gray = []( int bits, uint16_t format, const std::vector<uint8_t>& row, int samples = 1, uint16_t extra = 0 ) {
		return ReadPage( LibtiffFile( [&]( TIFF* tif ) {
			SetBasics( tif, 3, 1, static_cast<uint16_t>( bits ), static_cast<uint16_t>( samples ), PHOTOMETRIC_MINISBLACK );
			TIFFSetField( tif, TIFFTAG_SAMPLEFORMAT, format );
			if( extra != 0 ) {
				TIFFSetField( tif, TIFFTAG_EXTRASAMPLES, 1, &extra );
			}
			WriteRows( tif, { row } );
		} ) );
	};
	// Light 255, 128, 0 as ink 0, 127, 255.
	const CPixels expected = Page( Image::ICT_Gray, 3, { { 0, 127, 255 } } );
	// 12 bits: FFF 800 000 packed from the top bit.
	EXPECT_EQ( gray( 12, SAMPLEFORMAT_UINT, { 0xFF, 0xF8, 0x00, 0x00, 0x00 } ), expected );
	// 24 and 32 bits in the machine's order.
	EXPECT_EQ( gray( 24, SAMPLEFORMAT_UINT, { 0xFF, 0xFF, 0xFF, 0, 0, 0x80, 0, 0, 0 } ), expected );
	EXPECT_EQ( gray( 32, SAMPLEFORMAT_UINT, { 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80, 0, 0, 0, 0 } ), expected );
	// Signed 8 bits: 127, 0, -128.
	EXPECT_EQ( gray( 8, SAMPLEFORMAT_INT, { 0x7F, 0x00, 0x80 } ), expected );
	// Floats 2.0 (clamped), 0.5, NaN.
	std::vector<uint8_t> floats( 12 );
	const float values[3] = { 2.0f, 0.5f, std::nanf( "" ) };
	std::memcpy( floats.data(), values, sizeof( values ) );
	EXPECT_EQ( gray( 32, SAMPLEFORMAT_IEEEFP, floats ), Page( Image::ICT_Gray, 3, { { 0, 127, 255 } } ) );
	// Gray with alpha: opaque black, black at half, transparent black.
	EXPECT_EQ( gray( 8, SAMPLEFORMAT_UINT, { 0, 255, 0, 128, 0, 0 }, 2, EXTRASAMPLE_UNASSALPHA ),
		Page( Image::ICT_Gray, 3, { { 255, 128, 0 } } ) );
	EXPECT_EQ( gray( 8, SAMPLEFORMAT_UINT, { 0, 255, 0, 128, 0, 0 }, 2, EXTRASAMPLE_ASSOCALPHA ),
		Page( Image::ICT_Gray, 3, { { 255, 128, 0 } } ) );
	// RGB of 16 bits with alpha.
	const CPixels rgba = ReadPage( LibtiffFile( []( TIFF* tif ) {
		SetBasics( tif, 2, 1, 16, 4, PHOTOMETRIC_RGB );
		const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
		TIFFSetField( tif, TIFFTAG_EXTRASAMPLES, 1, &extra );
		const uint16_t row[8] = { 0xFFFF, 0, 0, 0xFFFF, 0, 0, 0xFFFF, 0 };
		ASSERT_EQ( TIFFWriteScanline( tif, const_cast<uint16_t*>( row ), 0, 0 ), 1 );
	} ) );
	EXPECT_EQ( rgba, Page( Image::ICT_Color, 2, { { 0, 0, 255, 255, 255, 255 } } ) );
}

// CIE L*a*b* through lcms2: the sRGB primaries and mid gray come back within a
// level or two.
TEST( TiffFormatTest, LabPagesConvertToSrgb )
{
	// D50 L*a*b* of sRGB red, white, blue and of gray 119.
	const double colours[4][3] = { { 54.29, 80.80, 69.89 }, { 100.0, 0.0, 0.0 }, { 29.57, 68.30, -112.03 }, { 50.0, 0.0, 0.0 } };
	const int expected[4][3] = { { 255, 0, 0 }, { 255, 255, 255 }, { 0, 0, 255 }, { 119, 119, 119 } };
	for( const uint16_t photometric : { PHOTOMETRIC_CIELAB, PHOTOMETRIC_ICCLAB } ) {
		SCOPED_TRACE( photometric );
		std::vector<uint8_t> row;
		for( const auto& lab : colours ) {
			row.push_back( static_cast<uint8_t>( std::lround( lab[0] * 255 / 100 ) ) );
			for( int c = 1; c < 3; c++ ) {
				const long value = std::lround( lab[c] ) + ( photometric == PHOTOMETRIC_ICCLAB ? 128 : 0 );
				row.push_back( static_cast<uint8_t>( value ) );
			}
		}
		const CPixels page = ReadPage( LibtiffFile( [&]( TIFF* tif ) {
			SetBasics( tif, 4, 1, 8, 3, photometric );
			WriteRows( tif, { row } );
		} ) );
		ASSERT_EQ( page.ColorType, Image::ICT_Color );
		for( int x = 0; x < 4; x++ ) {
			for( int c = 0; c < 3; c++ ) {
				EXPECT_NEAR( page.Row( 0 )[3 * x + 2 - c], expected[x][c], 3 ) << "colour " << x << " channel " << c;
			}
		}
	}
}

// Pages are reached from the last one read or by their kept offset: reading
// every page of a long file is linear in its pages.
// Reading every page is linear in the page count: ten thousand pages take
// about five times as long as two thousand (seeking each page from the first
// would take twenty-five times as long).
// The reads and seeks of every file an opener opens over bytes in memory.
struct CFileWork {
	int64_t Reads = 0;
	int64_t Seeks = 0;
};

class CCountingFile : public ImageFormats::CMemoryViewFile {
public:
	CCountingFile( std::shared_ptr<const std::vector<uint8_t>> bytes, CFileWork& work ) : CMemoryViewFile( std::move( bytes ), u"pages.tif" ), work( work ) {}
	size_t Read( void* buffer, size_t count ) override
	{
		work.Reads++;
		return CMemoryViewFile::Read( buffer, count );
	}
	int64_t Seek( int64_t offset, TSeekOrigin origin ) override
	{
		work.Seeks++;
		return CMemoryViewFile::Seek( offset, origin );
	}

private:
	CFileWork& work;
};

class CCountingOpener : public Image::IBaseFileOpener {
public:
	CCountingOpener( std::vector<uint8_t> bytes, CFileWork& work ) : bytes( std::make_shared<const std::vector<uint8_t>>( std::move( bytes ) ) ), work( work ) {}
	std::unique_ptr<Twk::CBaseFile> OpenBaseFile() override { return std::make_unique<CCountingFile>( bytes, work ); }
	Twk::CUnicodeString GetFileName() const override { return u"pages.tif"; }

private:
	const std::shared_ptr<const std::vector<uint8_t>> bytes;
	CFileWork& work;
};

// Every page read in order costs the file work of a page, whatever the page
// count: no page walks the directories before it. (The time it takes is
// measured in bench/formats.)
TEST( TiffFormatTest, ReadingEveryPageIsLinearInThePageCount )
{
	const Twk::CPtr<Image::IImage> black = MakeImage( TextPage( 1, 1, 1 ) );
	CPixels white( 1, 1, Image::ICT_BlackWhite );
	white.XResolution = white.YResolution = 300;
	const Twk::CPtr<Image::IImage> blank = MakeImage( white );
	const CPixels blackPixels = ReadPixels( black.Ptr() );
	const auto readAll = [&]( int pageCount ) {
		Twk::CMemoryFile file;
		file.SetFileName( u"pages.tif" );
		{
			const Twk::CPtr<Image::IImageFileWriter> writer = Format( Image::IFF_Tiff )->CreateWriter( &file );
			for( int i = 0; i < pageCount; i++ ) {
				writer->WriteImage( i % 7 == 0 ? blank.Ptr() : black.Ptr(), nullptr );
			}
		}
		CFileWork work;
		const Twk::CPtr<CCountingOpener> opener( new CCountingOpener( file.DetachBytes(), work ) );
		const Twk::CPtr<Image::IImageFile> opened = Image::GetImageServices()->OpenImageFile( opener.Ptr(), Image::IFF_None );
		EXPECT_EQ( opened->GetPageCount(), pageCount );
		for( int i = 0; i < pageCount; i++ ) {
			const CPixels page = ReadPixels( opened->GetPageImage( i ).Ptr() );
			if( page != ( i % 7 == 0 ? white : blackPixels ) ) {
				ADD_FAILURE() << "page " << i;
				break;
			}
		}
		const CFileWork inOrder = work;
		// Back to the first page, and out of order.
		EXPECT_EQ( ReadPixels( opened->GetPageImage( 0 ).Ptr() ), white );
		EXPECT_EQ( ReadPixels( opened->GetPageImage( pageCount / 2 ).Ptr() ), pageCount / 2 % 7 == 0 ? white : blackPixels );
		return inOrder;
	};
	const CFileWork small = readAll( 400 );
	const CFileWork large = readAll( 2000 );
	// Five times the pages: about five times the work, where walking the
	// directories before each page would take twenty-five.
	for( const auto& [name, few, many] : { std::tuple( "reads", small.Reads, large.Reads ), std::tuple( "seeks", small.Seeks, large.Seeks ) } ) {
		EXPECT_GT( few, 0 ) << name;
		EXPECT_LE( many, 6 * few ) << name << ": 400 pages " << few << ", 2000 pages " << many;
	}
}

// Sets the value of a short or long tag of a little-endian classic TIFF.
void PatchTag( std::vector<uint8_t>& bytes, uint16_t tag, uint32_t value )
{
	const uint32_t directory = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t{ bytes[7] } << 24;
	const int entries = bytes[directory] | bytes[directory + 1] << 8;
	for( int i = 0; i < entries; i++ ) {
		uint8_t* entry = bytes.data() + directory + 2 + 12 * i;
		if( ( entry[0] | entry[1] << 8 ) == tag ) {
			const bool isShort = ( entry[2] | entry[3] << 8 ) == TIFF_SHORT;
			std::memset( entry + 8, 0, 4 );
			std::memcpy( entry + 8, &value, isShort ? 2 : 4 );
			return;
		}
	}
	ADD_FAILURE() << "no tag " << tag;
}

// Valid files of a codec libtiff lacks say so; a side over the limit is the
// size error; data libtiff cannot reach and offsets past any file are damage.
TEST( TiffFormatTest, UnsupportedOversizedAndUnreachableFilesRaiseTheirErrors )
{
	const auto raised = []( const std::vector<uint8_t>& bytes ) {
		try {
			ReadPage( bytes );
		} catch( const Twk::CCheckError& e ) {
			return std::string( e.ErrorId().Name() ) + ": " + e.what();
		}
		return std::string();
	};
	// A strip of raw data under a compression of choice.
	const auto rawStrip = []( const std::vector<uint8_t>& data, int width, int height, int bits, uint16_t compression ) {
		std::vector<uint8_t> bytes = LibtiffFile( [&]( TIFF* tif ) {
			SetBasics( tif, static_cast<uint32_t>( width ), static_cast<uint32_t>( height ), static_cast<uint16_t>( bits ), 1,
				PHOTOMETRIC_MINISWHITE );
			TIFFSetField( tif, TIFFTAG_ROWSPERSTRIP, height );
			TIFFWriteRawStrip( tif, 0, const_cast<uint8_t*>( data.data() ), static_cast<tmsize_t>( data.size() ) );
		} );
		PatchTag( bytes, TIFFTAG_COMPRESSION, compression );
		return bytes;
	};
	// JPEG 2000 data inside TIFF (compression 34712).
	const std::string unsupported = raised( rawStrip( std::vector<uint8_t>( 16, 0 ), 4, 4, 8, 34712 ) );
	EXPECT_NE( unsupported.find( "not supported" ), std::string::npos ) << unsupported;
	EXPECT_EQ( unsupported.find( "ERR_IMAGE_INVALID_IMAGE_FILE" ), std::string::npos ) << unsupported;
	// JBIG inside TIFF: read, or a codec error, never called damaged.
	const CPixels text = TextPage( 40, 12, 3 );
	const std::vector<uint8_t> jbig = rawStrip( WriteFile( Image::IFF_Jbig, { MakeImage( text ) } ), 40, 12, 1, COMPRESSION_JBIG );
	const std::string jbigOutcome = raised( jbig );
	EXPECT_EQ( jbigOutcome.find( "ERR_IMAGE_INVALID_IMAGE_FILE" ), std::string::npos ) << jbigOutcome;
	if( !TIFFIsCODECConfigured( COMPRESSION_JBIG ) ) {
		EXPECT_NE( jbigOutcome.find( "not supported" ), std::string::npos ) << jbigOutcome;
	}
	const std::string oversized = raised( LibtiffFile( []( TIFF* tif ) {
		SetBasics( tif, 40000, 1, 8, 1, PHOTOMETRIC_MINISBLACK );
		std::vector<uint8_t> row( 40000, 0 );
		WriteRows( tif, { row } );
	} ) );
	EXPECT_EQ( oversized.rfind( "ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG", 0 ), 0u ) << oversized;
	// A strip that runs past the end of the file, and a BigTIFF whose first
	// directory lies at 2^62.
	std::vector<uint8_t> cut = LibtiffFile( []( TIFF* tif ) {
		SetBasics( tif, 64, 64, 8, 1, PHOTOMETRIC_MINISBLACK );
		TIFFSetField( tif, TIFFTAG_ROWSPERSTRIP, 64 );
		std::vector<uint8_t> data( 4096 );
		for( size_t i = 0; i < data.size(); i++ ) {
			data[i] = static_cast<uint8_t>( i * 7 );
		}
		TIFFWriteEncodedStrip( tif, 0, data.data(), static_cast<tmsize_t>( data.size() ) );
	} );
	PatchTag( cut, TIFFTAG_STRIPOFFSETS, static_cast<uint32_t>( cut.size() - 100 ) );
	const std::vector<uint8_t> far = { 'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40 };
	for( const std::vector<uint8_t>* bytes : { &std::as_const( cut ), &far } ) {
		const std::string error = raised( *bytes );
		EXPECT_EQ( error.rfind( "ERR_IMAGE_INVALID_IMAGE_FILE", 0 ), 0u ) << error;
	}
}

} // namespace
