/*
 * Supplies the storage tests with spy classes, generated pages and an exact page comparison.
 * InstallSpies registers the spies under the names of the real classes and keeps the originals in
 * a map; each spy looks its original up there, adds lines to the shared log and passes the work
 * on, except that the binarization parameters hold their own values. The TIFF spy can also report
 * its module as missing, and the format manager is rebuilt after such a switch. The page builders
 * are deterministic, so a test can create the same page again from the same arguments.
 */
#include "tests/page-storage/StorageFixture.h"
#include "tests/support/ClassReplacement.h"
#include "tests/support/TextPages.h"

#include "image/binarization/BinarizationParams.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/module/FileFormats.h"
#include "image/module/ImageFileFormat.h"
#include "image/transform/ImageTransformer.h"

#include "framework/Factory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <random>

namespace StorageFixtures {

namespace {

// Change it through SetTiffModuleAvailable, which also rebuilds the format manager; setting it
// alone would leave a manager built under the old value.
bool tiffAvailable = true;

// Holds a reference to each replaced object under its registered name, so it stays alive for the
// spies. The local static is built on first use, independent of the initialisation order of other
// files.
std::map<std::u16string, CPtr<Twk::IObject>>& Originals()
{
	static std::map<std::u16string, CPtr<Twk::IObject>> originals;
	return originals;
}

template<class T>
T& Original( const char16_t* name )
{
	// at() throws for a name that was not replaced, so a spy works only after Replace has stored
	// its original.
	return *Twk::CheckedCast<T>( Originals().at( name ).Ptr() );
}

void Record( const std::string& line )
{
	Log().push_back( line );
}

constexpr const char16_t* TiffName = u"Image.Format.TiffImageFileFormat";

// Setters log first and then forward; getters forward silently, so the real writer, which is
// handed this object, sees the true values without adding to the log.
class CSpyWriteParams : public Image::IImageWriteParams {
public:
	explicit CSpyWriteParams( CPtr<Image::IImageWriteParams> inner ) : inner( inner ) {}

	void SetCompression( Image::TImageCompression value ) override
	{
		// The enum is logged as its number, which is the form the tests expect, such as
		// "tiff.SetCompression 12".
		Record( "tiff.SetCompression " + std::to_string( value ) );
		inner->SetCompression( value );
	}
	Image::TImageCompression GetCompression() const override { return inner->GetCompression(); }
	void SetQuality( int value ) override
	{
		Record( "tiff.SetQuality " + std::to_string( value ) );
		inner->SetQuality( value );
	}
	int GetQuality() const override { return inner->GetQuality(); }
	void SetCompressionLevel( int value ) override
	{
		Record( "tiff.SetCompressionLevel " + std::to_string( value ) );
		inner->SetCompressionLevel( value );
	}
	int GetCompressionLevel() const override { return inner->GetCompressionLevel(); }
	void SetPredictor( bool value ) override
	{
		Record( "tiff.SetPredictor " + std::to_string( value ) );
		inner->SetPredictor( value );
	}
	bool GetPredictor() const override { return inner->GetPredictor(); }
	void SetTopDown( bool value ) override
	{
		Record( "tiff.SetTopDown " + std::to_string( value ) );
		inner->SetTopDown( value );
	}
	bool GetTopDown() const override { return inner->GetTopDown(); }

private:
	const CPtr<Image::IImageWriteParams> inner;
};

// Forwards to the real format except in two places: availability also depends on the switch, and
// the write parameters come wrapped in a recording spy.
class CSpyTiffFormat : public Image::ITiffImageFileFormat {
public:
	Image::TImageFileFormat GetFormatId() const override { return Tiff().GetFormatId(); }
	Twk::CUnicodeString GetFormatName() const override { return Tiff().GetFormatName(); }
	void GetExtensions( Twk::CArray<Twk::CUnicodeString>& extensions ) const override { Tiff().GetExtensions( extensions ); }
	Twk::CUnicodeString GetMimeType() const override { return Tiff().GetMimeType(); }
	// With the switch off the original is not asked at all.
	bool IsAvailable() const override { return tiffAvailable && Tiff().IsAvailable(); }
	bool SupportsMode( int mode ) const override { return Tiff().SupportsMode( mode ); }
	bool CanWriteColorType( Image::TImageColorType colorType ) const override { return Tiff().CanWriteColorType( colorType ); }
	bool TestSignature( Image::IBaseFileOpener* opener ) override { return Tiff().TestSignature( opener ); }
	bool CanOpenFileName( const Twk::CUnicodeString& fileName ) override { return Tiff().CanOpenFileName( fileName ); }
	CPtr<Image::IImageFile> OpenFile( Image::IBaseFileOpener* opener ) override { return Tiff().OpenFile( opener ); }
	CPtr<Image::IImageFile> OpenFileByName( const Twk::CUnicodeString& fileName ) override { return Tiff().OpenFileByName( fileName ); }
	CPtr<Image::IImageFileWriter> CreateWriter( const Twk::CUnicodeString& fileName ) override { return Tiff().CreateWriter( fileName ); }
	CPtr<Image::IImageFileWriter> CreateWriter( Twk::CBaseFile* file ) override { return Tiff().CreateWriter( file ); }
	CPtr<Image::IImageWriteParams> CreateWriteParams() const override
	{
		return CPtr<Image::IImageWriteParams>( new CSpyWriteParams( Tiff().CreateWriteParams() ) );
	}
	int32_t GetPriority() const override { return Tiff().GetPriority(); }

private:
	static Image::ITiffImageFileFormat& Tiff() { return Original<Image::ITiffImageFileFormat>( TiffName ); }
};

constexpr const char16_t* ParamsName = u"Image.BinarizationParams";

// Keeps its own settings, starting from the defaults of the class it replaces.
class CSpyBinarizationParams : public Image::IBinarizationParams {
public:
	CSpyBinarizationParams()
	{
		// The original must already be in the map when the first spy is constructed. Reading the
		// defaults from it keeps the tests in step with the real class.
		const auto& defaults = Original<Image::IBinarizationParams>( ParamsName );
		resolution = defaults.GetResolution();
		texture = defaults.GetTextureFiltering();
		brightness = defaults.GetBrightnessAdjustment();
		elongated = defaults.GetElongatedEdgesAsLines();
		// One line per constructed object, so the log shows when new parameters are made and which
		// setter calls follow.
		Record( "params.Created" );
	}
	int GetResolution() const override { return resolution; }
	void SetResolution( int value ) override
	{
		Record( "params.SetResolution " + std::to_string( value ) );
		resolution = value;
	}
	bool GetTextureFiltering() const override { return texture; }
	void SetTextureFiltering( bool value ) override
	{
		Record( "params.SetTextureFiltering " + std::to_string( value ) );
		texture = value;
	}
	bool GetBrightnessAdjustment() const override { return brightness; }
	void SetBrightnessAdjustment( bool value ) override
	{
		Record( "params.SetBrightnessAdjustment " + std::to_string( value ) );
		brightness = value;
	}
	bool GetElongatedEdgesAsLines() const override { return elongated; }
	void SetElongatedEdgesAsLines( bool value ) override
	{
		Record( "params.SetElongatedEdgesAsLines " + std::to_string( value ) );
		elongated = value;
	}
	const Twk::CRect& GetRectangle() const override { return rectangle; }
	// Stored but not logged, unlike the settings above.
	void SetRectangle( const Twk::CRect& value ) override { rectangle = value; }
	// The remaining members keep nothing: whatever is set, the flags read as false and the
	// rectangle list comes back empty.
	bool GetFourthFlag() const override { return false; }
	void SetFourthFlag( bool ) override {}
	bool GetFifthFlag() const override { return false; }
	void SetFifthFlag( bool ) override {}
	void GetRectangles( Twk::CArray<Twk::CRect>& rects ) const override { rects.clear(); }
	void SetRectangles( const Twk::CArray<Twk::CRect>& ) override {}

private:
	int resolution = -1;
	bool texture = true;
	bool brightness = false;
	bool elongated = false;
	Twk::CRect rectangle;
};

// The index makes each instantiation a separate class with its own static Name. Replace passes on
// only a type, so an instance cannot be given its name on construction. Using one index for two
// transformers would overwrite the first name and send both to the same original.
template<int Index>
class CSpyTransformer : public Image::IImageTransformer {
public:
	static inline const char16_t* Name = nullptr;

	CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		// Logged before forwarding, so the line is there even if the transform fails, and lines
		// from nested transformers follow it. An example is "transformer Image.FastBinarizer
		// without params".
		Record( "transformer " + Twk::CUnicodeString( Name ).ToUtf8() + ( params == nullptr ? " without params" : " with params" ) );
		return Original<Image::IImageTransformer>( Name ).Transform( source, params, chain );
	}
	CPtr<Image::ICoordinatesConverter> CreateCoordinatesConverter( Twk::CSize sourceSize, Twk::IObject* params ) override
	{
		return Original<Image::IImageTransformer>( Name ).CreateCoordinatesConverter( sourceSize, params );
	}
	bool GetResultSize( Twk::CSize sourceSize, Twk::IObject* params, Twk::CSize& resultSize ) override
	{
		return Original<Image::IImageTransformer>( Name ).GetResultSize( sourceSize, params, resultSize );
	}
};

template<class T>
void Replace( const char16_t* name )
{
	Originals()[name] = TestSupport::ReplaceRegisteredClass<T>( name );
}

template<int Index>
void ReplaceTransformer( const char16_t* name )
{
	// Set before the registration, so that a registered instance can find its original.
	CSpyTransformer<Index>::Name = name;
	Replace<CSpyTransformer<Index>>( name );
}

// Call it after replacing a format class or changing its availability, so the manager is built
// with the new state in force.
void RebuildFormats()
{
	Image::ReleaseExtensionsManager();
	Image::CreateExtensionsManager();
}

CPtr<IImage> MemoryPage( int width, int height, int resolution, Image::TImageColorType type )
{
	return Image::GetImagesCreator()->CreateMemoryImage( width, height, resolution, type, 4 );
}

// Calls fill row by row from left to right, once per pixel, which is what makes the seeded pages
// repeatable. T must be the pixel type of the given colour type. Black-white pages cannot use it,
// since their lines hold strokes instead of single pixels.
template<class T, class TFill>
CPtr<IImage> FilledRaster( int width, int height, int resolution, Image::TImageColorType type, TFill fill )
{
	CPtr<IImage> image = MemoryPage( width, height, resolution, type );
	const auto writer = Image::GetTypedImageWriter<T>( image.Ptr() );
	for( int y = 0; y < height; y++ ) {
		T* row = writer->GetLineBuffer( y );
		for( int x = 0; x < width; x++ ) {
			row[x] = fill( x, y );
		}
		writer->ReleaseLine( y );
	}
	return image;
}

} // namespace

std::vector<std::string>& Log()
{
	static std::vector<std::string> log;
	return log;
}

void SetTiffModuleAvailable( bool available )
{
	// Rebuilds only on a real change, so resetting an unchanged switch after every test costs
	// nothing.
	if( tiffAvailable != available ) {
		tiffAvailable = available;
		RebuildFormats();
	}
}

void InstallSpies()
{
	// A second installation would store the spies themselves as the originals, and each forwarded
	// call would then come back to the spy without end.
	static std::once_flag once;
	std::call_once( once, [] {
		Replace<CSpyTiffFormat>( TiffName );
		Replace<CSpyBinarizationParams>( ParamsName );
		ReplaceTransformer<0>( u"Image.FastBinarizer" );
		ReplaceTransformer<1>( u"Image.MainBinarizer" );
		ReplaceTransformer<2>( u"Image.ColorityConversionToRLETransformer" );
		RebuildFormats();
	} );
}

CPtr<IImage> RandomGrayPage( int width, int height, unsigned seed, int resolution )
{
	std::mt19937 random( seed );
	return FilledRaster<Image::CGrayColor>( width, height, resolution, Image::ICT_Gray,
		[&]( int, int ) { return static_cast<Image::CGrayColor>( random() ); } );
}

CPtr<IImage> RandomRgbPage( int width, int height, unsigned seed, int resolution )
{
	std::mt19937 random( seed );
	return FilledRaster<Image::CRGBColor>( width, height, resolution, Image::ICT_Color, [&]( int, int ) {
		// One draw supplies all three channels from its low 24 bits.
		const uint32_t bits = random();
		return Image::CRGBColor{ static_cast<uint8_t>( bits ), static_cast<uint8_t>( bits >> 8 ), static_cast<uint8_t>( bits >> 16 ) };
	} );
}

CPtr<IImage> UniformRgbPage( int width, int height, Image::CRGBColor color, int resolution )
{
	return FilledRaster<Image::CRGBColor>( width, height, resolution, Image::ICT_Color, [&]( int, int ) { return color; } );
}

// The same seed gives the same strokes. A stroke covers pixels from its start up to but not
// including its end, and each line closes with a terminator, even when it has no strokes.
CPtr<IImage> RandomBlackWhitePage( int width, int height, unsigned seed, int resolution )
{
	std::mt19937 random( seed );
	CPtr<IImage> image = MemoryPage( width, height, resolution, Image::ICT_BlackWhite );
	const auto writer = Image::GetTypedImageWriter<Image::CRleStroke>( image.Ptr() );
	for( int y = 0; y < height; y++ ) {
		Image::CRleStroke* line = writer->GetLineBuffer( y );
		Image::CRleStroke* end = line;
		// Alternating white and black runs of 1 to 12 pixels.
		int x = static_cast<int>( random() % 4 );
		while( x < width ) {
			const int length = 1 + static_cast<int>( random() % 12 );
			// Clips the last stroke at the right edge.
			const int stop = std::min( width, x + length );
			*end++ = Image::CRleStroke{ static_cast<int16_t>( x ), static_cast<int16_t>( stop ) };
			// The added 1 keeps at least one white pixel between strokes: after a stop at 9 the
			// next stroke starts at 10 or later. Touching strokes would describe one run in two
			// pieces, and SamePixels compares strokes, not pixels.
			x = stop + 1 + static_cast<int>( random() % 12 );
		}
		*end++ = Image::RleTerminator;
		// The end pointer passed here lies just past the terminator, so the terminator is part of
		// the committed line.
		writer->CommitLine( y, end );
		writer->ReleaseLine( y );
	}
	return image;
}

CPtr<IImage> TextGrayPage()
{
	// All three text builders ask for the same cached page, so the gray, colour and black-white
	// versions match in size and content.
	const TextPages::CTextPage& page = TextPages::CachedTextPage( 7 );
	return FilledRaster<Image::CGrayColor>( page.Width, page.Height, 300, Image::ICT_Gray, [&]( int x, int y ) { return page.Row( y )[x]; } );
}

CPtr<IImage> TextColorPage()
{
	const TextPages::CTextPage& page = TextPages::CachedTextPage( 7 );
	return FilledRaster<Image::CRGBColor>( page.Width, page.Height, 300, Image::ICT_Color, [&]( int x, int y ) {
		const int ink = page.Row( y )[x];
		// Cream paper, blue ink, a red band across the heading.
		const bool band = y >= 250 && y < 420;
		const Image::CRGBColor paper = band ? Image::CRGBColor{ 200, 200, 250 } : Image::CRGBColor{ 215, 245, 250 };
		const Image::CRGBColor ink0{ 150, 40, 20 };
		// Blends paper a and ink b by the ink amount, with 127 added to round to nearest. Ink 0
		// returns a exactly and 255 returns b; for a = 215, b = 150 and ink 128 the result is 182.
		const auto mix = [ink]( int a, int b ) { return static_cast<uint8_t>( ( a * ( 255 - ink ) + b * ink + 127 ) / 255 ); };
		return Image::CRGBColor{ mix( paper.Blue, ink0.Blue ), mix( paper.Green, ink0.Green ), mix( paper.Red, ink0.Red ) };
	} );
}

CPtr<IImage> TextBlackWhitePage()
{
	const TextPages::CTextPage& page = TextPages::CachedTextPage( 7 );
	const std::vector<std::vector<uint8_t>> bits = page.Binarized();
	CPtr<IImage> image = MemoryPage( page.Width, page.Height, 300, Image::ICT_BlackWhite );
	const auto writer = Image::GetTypedImageWriter<Image::CRleStroke>( image.Ptr() );
	for( int y = 0; y < page.Height; y++ ) {
		Image::CRleStroke* line = writer->GetLineBuffer( y );
		Image::CRleStroke* end = line;
		// The loop header has no step, because both the white skip and the run scan move x
		// themselves.
		for( int x = 0; x < page.Width; ) {
			if( bits[static_cast<size_t>( y )][static_cast<size_t>( x )] == 0 ) {
				x++;
				continue;
			}
			const int start = x;
			// The width is tested first, so a run that reaches the right edge does not read past
			// the row. Bits 0 1 1 0 give the stroke from 1 to 3.
			while( x < page.Width && bits[static_cast<size_t>( y )][static_cast<size_t>( x )] != 0 ) {
				x++;
			}
			*end++ = Image::CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( x ) };
		}
		*end++ = Image::RleTerminator;
		writer->CommitLine( y, end );
		writer->ReleaseLine( y );
	}
	return image;
}

::testing::AssertionResult SamePixels( IImage* expected, IImage* actual )
{
	// Null is reported as a failure, so a test can pass a reader's result straight in.
	if( expected == nullptr || actual == nullptr ) {
		return ::testing::AssertionFailure() << "no image";
	}
	const CPtr<Image::IImageInfo> a = expected->GetImageInfo();
	const CPtr<Image::IImageInfo> b = actual->GetImageInfo();
	// Resolution is not compared; a test that cares about it has to check it separately.
	if( a->GetWidth() != b->GetWidth() || a->GetHeight() != b->GetHeight() || expected->GetColorType() != actual->GetColorType() ) {
		return ::testing::AssertionFailure() << "size or kind differs: " << a->GetWidth() << "x" << a->GetHeight() << " vs " << b->GetWidth()
											 << "x" << b->GetHeight();
	}
	const int width = a->GetWidth();
	for( int y = 0; y < a->GetHeight(); y++ ) {
		bool same = true;
		switch( expected->GetColorType() ) {
			case Image::ICT_BlackWhite: {
				const auto ra = Image::GetTypedImageReader<Image::CRleStroke>( expected );
				const auto rb = Image::GetTypedImageReader<Image::CRleStroke>( actual );
				const Image::CRleStroke* la = ra->GetLine( y );
				const Image::CRleStroke* lb = rb->GetLine( y );
				// Compares before testing for the terminator. While the strokes are equal both
				// lines end together, and at the first difference the loop stops, so neither line
				// is read past its end.
				for( int i = 0;; i++ ) {
					if( !( la[i] == lb[i] ) ) {
						same = false;
						break;
					}
					if( Image::IsTerminator( la[i] ) ) {
						break;
					}
				}
				ra->ReleaseLine( y );
				rb->ReleaseLine( y );
				break;
			}
			case Image::ICT_Gray: {
				const auto ra = Image::GetTypedImageReader<Image::CGrayColor>( expected );
				const auto rb = Image::GetTypedImageReader<Image::CGrayColor>( actual );
				// Limited to the width in pixels, so any bytes behind the row do not count.
				same = std::memcmp( ra->GetLine( y ), rb->GetLine( y ), static_cast<size_t>( width ) ) == 0;
				ra->ReleaseLine( y );
				rb->ReleaseLine( y );
				break;
			}
			case Image::ICT_Color: {
				const auto ra = Image::GetTypedImageReader<Image::CRGBColor>( expected );
				const auto rb = Image::GetTypedImageReader<Image::CRGBColor>( actual );
				same = std::memcmp( ra->GetLine( y ), rb->GetLine( y ), static_cast<size_t>( width ) * 3 ) == 0;
				ra->ReleaseLine( y );
				rb->ReleaseLine( y );
				break;
			}
		}
		// Tested after the switch, so both lines have been released before a failure returns.
		if( !same ) {
			return ::testing::AssertionFailure() << "row " << y << " differs";
		}
	}
	return ::testing::AssertionSuccess();
}

} // namespace StorageFixtures
