/*
 * Carries out one request as a chain of timed steps, from checking the output names to writing the
 * files. RunMainRoad builds a CRoad, and Run then either opens the page, binarizes it and finds
 * its colours, or checks names and formats, opens the page, measures its text on request,
 * binarizes, deskews and writes. Begin and End bracket a step and share its name and start time,
 * so the pairs must not be nested. Images pass from step to step as smart pointers. A step that
 * fails throws, and the name left by the last Begin tells where.
 */
#include "MainRoad.h"

#include "HostSupport.h"
#include "Picture.h"
#include "TextSize.h"

#include "image/metadata/SkewAngles.h"
#include "image/model/ImageInfo.h"
#include "image/module/ColorRegions.h"
#include "image/module/ImageServices.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/ImageTransformationServices.h"
#include "image/transform/ImageTransformer.h"
#include "image/transform/RotationalImageTransformer.h"
#include "image/transform/TransformerParams.h"

#include "framework/Factory.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace ImageHost {

namespace {

// The steps of one road, timed and reported.
class CRoad {
public:
	CRoad( Image::IImageServices& services, const CRoadRequest& request ) : services( services ), request( request ) {}

	// Does the whole request once; a failure leaves it as an exception, with the step name still
	// set for CurrentStep.
	void Run();
	// The step that was running, for the error message.
	const char* CurrentStep() const { return step; }

private:
	// Both references are borrowed, so the services and the request must outlive the road.
	Image::IImageServices& services;
	const CRoadRequest& request;
	// Holds until the first Begin, so errors in the checks made before opening are reported under
	// "output".
	const char* step = "output";
	std::chrono::steady_clock::time_point started;
	// Stays 0 until Open has read the file, which keeps Begin from printing a progress line before
	// the count is known.
	int pageCount = 0;

	void Begin( const char* name );
	// Prints the step's line with the time since Begin.
	void End( const std::string& outcome );
	// The image itself, or a copy that holds its lines when it computes them
	// as they are read, so that every step's time is its own.
	Twk::CPtr<Image::IImage> Computed( Image::IImage* image, bool always );
	Twk::CPtr<Image::IImage> Binarize( Image::IImage* page );
	Twk::CPtr<Image::IImage> Rotate( Image::IImage* image, const Twk::rational& angle );
	void FindTextSize( Image::IImage& page );
	// The page asked for, opened and timed.
	Twk::CPtr<Image::IImage> Open();
	// The page binarized (or itself when black-white), timed.
	Twk::CPtr<Image::IImage> BinarizeStep( Image::IImage* page );
	Twk::CPtr<Image::IImage> ConvertToGray( Image::IImage* page );
	// The colour type, the background and the text colour of the page.
	void FindColours( Image::IImage* page, Image::IImage* blackWhite );
};

// The host's page: its black-white, gray and colour versions.
class CPageImages : public Image::IPageImages {
public:
	// A version the page does not have is passed as null and stays null in its slot.
	CPageImages( int colorType, Image::IImage* blackWhite, Image::IImage* gray, Image::IImage* colour, Twk::CSize size ) :
		colorType( colorType ), rect( Twk::CPoint( 0, 0 ), size )
	{
		images[0] = blackWhite;
		images[1] = gray;
		images[2] = colour;
	}

	int GetColorType() override { return colorType; }
	// The level is used directly as the index, 0 black-white, 1 gray, 2 colour, without a range
	// check; a missing version comes back as null.
	void GetImage( Twk::CPtr<Image::IImage>& image, int level ) override { image = images[level]; }
	void GetPageRect( Twk::CRect& pageRect ) override { pageRect = rect; }

private:
	int colorType;
	Twk::CPtr<Image::IImage> images[3];
	Twk::CRect rect;
};

void CRoad::Begin( const char* name )
{
	// Set before anything else so that an exception thrown later in the step is reported under its
	// name.
	step = name;
	if( pageCount > 1 ) {
		std::fprintf( stderr, "image-host: page %d of %d: %s\n", request.Page, pageCount, name );
	}
	// Taken last, so that printing the progress line is not counted in the step's time.
	started = std::chrono::steady_clock::now();
}

void CRoad::End( const std::string& outcome )
{
	const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
	// The name and its colon are padded to nine characters: "open:" gets four spaces, "binarize:"
	// fits exactly, and the longer "colour type:" is printed whole and shifts its line.
	std::printf( "%-9s %s (%.0f ms)\n", ( std::string( step ) + ":" ).c_str(), outcome.c_str(), elapsed.count() );
	// Flushed at each step so that the lines appear as the work goes on and keep their order with
	// the messages on standard error.
	std::fflush( stdout );
}

Twk::CPtr<Image::IImage> CRoad::Computed( Image::IImage* image, bool always )
{
	// The || binds tighter than the ?:, so a copy is made when always is set or when the services
	// report a cached image; otherwise the same image is returned without copying.
	return always || services.IsCachedImage( image ) ? services.CreateMemoryImage( image, 4 ) : Twk::CPtr<Image::IImage>( image );
}

Twk::CPtr<Image::IImage> CRoad::Binarize( Image::IImage* page )
{
	const Twk::CPtr<Twk::IObject> params = Twk::CreateObject<Twk::IObject>( u"Image.BinarizationParams" );
	const Twk::CPtr<Image::IImageTransformer> binarizer = Twk::CreateObject<Image::IImageTransformer>( u"Image.MainBinarizer" );
	// The copy is forced so that the binarization is done inside this step's time and not when a
	// later step first reads the lines.
	return Computed( binarizer->Transform( page, params.Ptr(), nullptr ).Ptr(), true );
}

// Turned by the angle (clockwise on the display) and cut back to the
// image's size about the centre, so that the page keeps its size.
Twk::CPtr<Image::IImage> CRoad::Rotate( Image::IImage* image, const Twk::rational& angle )
{
	const Twk::CPtr<Image::IImageRotationParams> params = Twk::CreateObject<Image::IImageRotationParams>( u"Image.RotationParams" );
	params->SetAngle( angle );
	const Twk::CPtr<Image::IImageTransformer> rotation = Twk::CreateObject<Image::IImageTransformer>( u"Image.RotationalImageTransformer" );
	const Twk::CPtr<Image::IImage> rotated = rotation->Transform( image, params.Ptr(), nullptr );

	const Twk::CPtr<Image::IImageInfo> info = image->GetImageInfo();
	const Twk::CPtr<Image::IImageInfo> rotatedInfo = rotated->GetImageInfo();
	// Half of the growth is cut from each side. A 1000 x 800 page that becomes 1040 x 870 when
	// turned is cut from (20, 35), again 1000 x 800. With an odd difference the division rounds
	// down and the extra pixel goes at the right or the bottom.
	const Twk::CPoint corner( ( rotatedInfo->GetWidth() - info->GetWidth() ) / 2, ( rotatedInfo->GetHeight() - info->GetHeight() ) / 2 );
	const Twk::CPtr<Image::ICutRectParams> cut = Twk::CreateObject<Image::ICutRectParams>( u"Image.CutRectParams" );
	cut->SetRect( Twk::CRect( corner, Twk::CSize( info->GetWidth(), info->GetHeight() ) ) );
	const Twk::CPtr<Image::IImageTransformer> cutter = Twk::CreateObject<Image::IImageTransformer>( u"Image.CutRectTransformer" );
	// Copying here also makes the rotation's cost fall into this step, since the cut reads the
	// rotated image.
	return Computed( cutter->Transform( rotated.Ptr(), cut.Ptr(), nullptr ).Ptr(), true );
}

Twk::CPtr<Image::IImage> CRoad::Open()
{
	// The page count is still 0, so this Begin prints no progress line; it is printed further
	// down, once the count is known.
	Begin( "open" );
	const Twk::CPtr<Image::IImageFile> file = services.OpenImageFile( Twk::CUnicodeString::FromUtf8( request.Input ), nullptr );
	pageCount = file->GetPageCount();
	// The range can be checked only after the file is opened, and it must be done before the page
	// is fetched.
	if( request.Page > pageCount ) {
		throw std::runtime_error( request.Input + " has " + std::to_string( pageCount ) + " page" + ( pageCount == 1 ? "" : "s" ) +
			": there is no page " + std::to_string( request.Page ) );
	}
	if( pageCount > 1 ) {
		std::fprintf( stderr, "image-host: page %d of %d: open\n", request.Page, pageCount );
	}
	// Requests count pages from 1 and the file from 0, so page 3 is fetched with index 2. The copy
	// is made only for a cached image.
	const Twk::CPtr<Image::IImage> page = Computed( file->GetPageImage( request.Page - 1 ).Ptr(), false );
	End( request.Input + ", " + FormatName( services, file->GetFormatId() ) + ", page " + std::to_string( request.Page ) + " of " +
		std::to_string( pageCount ) + ": " + DescribeImage( *page ) );
	return page;
}

Twk::CPtr<Image::IImage> CRoad::BinarizeStep( Image::IImage* page )
{
	Begin( "binarize" );
	// A black-white page is passed on as it is, so the result may be the very same image as the
	// page.
	Twk::CPtr<Image::IImage> blackWhite = page;
	if( page->GetColorType() == Image::ICT_BlackWhite ) {
		End( "the page is black-white already" );
	} else {
		blackWhite = Binarize( page );
		End( DescribeImage( *blackWhite ) );
	}
	return blackWhite;
}

Twk::CPtr<Image::IImage> CRoad::ConvertToGray( Image::IImage* page )
{
	const Twk::CPtr<Image::IColorityConversionParams> params =
		Twk::CreateObject<Image::IColorityConversionParams>( u"Image.ColorityConversionParams" );
	params->SetBrightness( false );
	const Twk::CPtr<Image::IImageTransformer> conversion =
		Twk::CreateObject<Image::IImageTransformer>( u"Image.ColorityConversionToGrayTransformer" );
	// Forced into memory because the finders that follow are timed one by one and should not pay
	// for the conversion.
	return Computed( conversion->Transform( page, params.Ptr(), nullptr ).Ptr(), true );
}

// "R G B", or "undetermined" for the colour the finders cannot tell.
std::string ColourText( const Image::CBlankImageColor& colour )
{
	// Tested first, because the marker is itself a colour value and would otherwise be printed as
	// three plain numbers.
	if( colour == Image::UndeterminedBlankImageColor ) {
		return "undetermined";
	}
	return std::to_string( colour.Rgb.Red ) + " " + std::to_string( colour.Rgb.Green ) + " " + std::to_string( colour.Rgb.Blue );
}

void CRoad::FindColours( Image::IImage* page, Image::IImage* blackWhite )
{
	Begin( "colour type" );
	const Twk::CPtr<Image::IImageTransformationServices> transformations =
		Twk::CreateObject<Image::IImageTransformationServices>( u"Image.ImageTransformationServices" );
	// The detected type may differ from the page's stored type: a page stored in colour can be
	// found to be gray or black-white.
	const int colorType = transformations->DetectImageColorType( page, blackWhite, 0, nullptr, -1, -1 );
	static const char* const names[] = { "black-white", "gray", "colour" };
	// The type is the index into the names, so this relies on it being 0, 1 or 2.
	End( std::to_string( colorType ) + ", " + names[colorType] );

	// The page's versions, and the page as one region.
	const Twk::CPtr<Image::IImageInfo> info = page->GetImageInfo();
	const Twk::CSize size( info->GetWidth(), info->GetHeight() );
	Twk::CPtr<Image::IImage> gray;
	// A gray page serves as its own gray version, and a colour page is converted unless it was
	// found to be black-white. In the other cases the gray slot stays null.
	if( page->GetColorType() == Image::ICT_Gray ) {
		gray = page;
	} else if( page->GetColorType() == Image::ICT_Color && colorType != 0 ) {
		gray = ConvertToGray( page );
	}
	const Twk::CPtr<CPageImages> pageImages(
		new CPageImages( colorType, blackWhite, gray.Ptr(), page->GetColorType() == Image::ICT_Color ? page : nullptr, size ) );
	const Twk::CPtr<Image::IRegion> whole = Twk::CreateObject<Image::IRegion>( u"Image.Region" );
	whole->AssignRect( Twk::CRect( Twk::CPoint( 0, 0 ), size ) );

	Begin( "background" );
	Twk::CArray<Image::CBlankImageColor> backgrounds;
	// One region is asked about, so the first entry of the answer is the whole page's background.
	services.FindBackgroundColor( pageImages.Ptr(), { Image::CBackgroundRegion{ whole, 0 } }, backgrounds, false );
	End( ColourText( backgrounds.at( 0 ) ) );

	Begin( "text colour" );
	Twk::CArray<Image::CTextColor> texts;
	services.FindTextColor( pageImages.Ptr(), { Image::CTextRegion{ whole, -1, 0 } }, texts );
	const Image::CTextColor& text = texts.at( 0 );
	// The reliability is added only when a colour was determined; "undetermined" stands alone.
	End( ColourText( text.Color ) + ( text.Color == Image::UndeterminedBlankImageColor ? "" : text.IsReliable != 0 ? ", reliable" : ", not reliable" ) );
}

std::string AngleText( double degrees )
{
	// Room for the sign, the digits and the end mark; snprintf cuts a longer text rather than
	// overrun. The angle is rounded to three decimals, so 1.23456 gives "1.235".
	char text[32];
	std::snprintf( text, sizeof( text ), "%.3f", degrees );
	return text;
}

std::string PixelsOrNone( int pixels )
{
	// A negative size means that nothing was found, while zero still counts as a measured value
	// and prints "0 pixels".
	return pixels < 0 ? std::string( "none" ) : std::to_string( pixels ) + " pixels";
}

void CRoad::FindTextSize( Image::IImage& page )
{
	Begin( "text" );
	const CPageTextSize size = FindPageTextSize( page );
	// Ends the step before the three values are printed, so that they follow its timed line; they
	// then need a flush of their own.
	End( "letter height, line spacing and text lines of the page as opened" );
	std::printf( "letter height: %s\nline spacing: %s\ntext lines: %d\n", PixelsOrNone( size.LetterHeight ).c_str(),
		PixelsOrNone( size.LineSpacing ).c_str(), size.TextLines );
	std::fflush( stdout );
}

void CRoad::Run()
{
	// This branch returns before the output checks, since it writes no file and leaves Output and
	// Picture unused.
	if( request.Colours ) {
		const Twk::CPtr<Image::IImage> page = Open();
		const Twk::CPtr<Image::IImage> blackWhite = BinarizeStep( page.Ptr() );
		FindColours( page.Ptr(), blackWhite.Ptr() );
		return;
	}
	// Without a result to write, the output name is taken as given and may be empty. Otherwise an
	// empty name is derived from the input, and Deskew decides the suffix when both flags are set.
	const bool writes = request.Binarize || request.Deskew;
	// The outputs are checked before any work.
	const std::string output = !writes || !request.Output.empty() ? request.Output
																	 : Stem( request.Input ) + ( request.Deskew ? ".deskewed.tif" : ".binarized.tif" );
	// Writing over the input would destroy the page that is being read. Empty names mean no file
	// and are skipped.
	for( const std::string* named : { &output, &request.Picture } ) {
		if( !named->empty() && SameFile( request.Input, *named ) ) {
			throw std::runtime_error( "the output " + *named + " is the input" );
		}
	}
	// The picture is written after the result and would replace it if both had one name.
	if( !request.Picture.empty() && SameFile( output, request.Picture ) ) {
		throw std::runtime_error( "the picture and the output are one file: " + output );
	}
	// Null exactly when nothing is to be written; the uses below are reached only with Binarize or
	// Deskew set.
	Image::IImageFileFormat* outputFormat = writes ? &FormatOfOutput( services, output ) : nullptr;
	Image::IImageFileFormat* pictureFormat = request.Picture.empty() ? nullptr : &FormatOfOutput( services, request.Picture );
	// With Binarize the result is known to be black-white before any work, so an unsuitable format
	// is refused early. A result that is only deskewed depends on the page and is checked just
	// before writing.
	if( request.Binarize && !outputFormat->CanWriteColorType( Image::ICT_BlackWhite ) ) {
		throw std::runtime_error( outputFormat->GetFormatName().ToUtf8() + " files hold no black-white pages: " + output );
	}
	// The side-by-side picture is made as an RGB image whatever the page's type, so its format
	// must take colour.
	if( pictureFormat != nullptr && !pictureFormat->CanWriteColorType( Image::ICT_Color ) ) {
		throw std::runtime_error( pictureFormat->GetFormatName().ToUtf8() + " files hold no colour pictures: " + request.Picture );
	}

	const Twk::CPtr<Image::IImage> page = Open();
	if( request.TextSize ) {
		FindTextSize( *page );
	}
	// The picture ends here too, as it needs a result to set beside the page.
	if( !writes ) {
		return;
	}

	const Twk::CPtr<Image::IImage> blackWhite = BinarizeStep( page.Ptr() );

	// With Deskew alone the page keeps its own colours, and the black-white version serves just
	// the skew search.
	Twk::CPtr<Image::IImage> result = request.Binarize ? blackWhite : page;
	std::optional<double> angle;
	if( request.Deskew ) {
		Begin( "skew" );
		const Twk::CPtr<Image::ISkewAngles> skew = services.FindSkewAngles( page.Ptr(), blackWhite.Ptr(), request.SkewFlags, nullptr );
		const Twk::rational main = skew->GetAngle();
		Twk::CArray<Twk::rational> candidates;
		skew->GetAngles( candidates );
		// Set even when the skew is zero, so that the picture still gets its direction lines, then
		// level. Without Deskew it stays empty and no lines are drawn.
		angle = main.ToDouble();
		std::string outcome = candidates.empty() ? "0 degrees, no skew found"
												 : AngleText( *angle ) + " degrees, " +
				( main > 0 ? "lines descend to the right" : main < 0 ? "lines rise to the right" : "lines are level" );
		// A single candidate would add nothing to the angle already printed.
		if( candidates.size() > 1 ) {
			outcome += "; candidates";
			for( const Twk::rational& candidate : candidates ) {
				outcome += " " + AngleText( candidate.ToDouble() );
			}
		}
		End( outcome );

		Begin( "rotate" );
		// Compared as an exact rational, not as the printed text, so a tiny skew shown as 0.000 is
		// still turned.
		if( main == 0 ) {
			End( "not needed" );
		} else {
			// Turned by the opposite angle: lines found to descend by 1.5 degrees are turned by
			// -1.5, which levels them.
			result = Rotate( result.Ptr(), -main );
			End( "by " + AngleText( -*angle ) + " degrees: " + DescribeImage( *result ) );
		}
	}

	Begin( "write" );
	// Checked on the finished image, because its colour type follows from the page and the steps
	// taken.
	if( !outputFormat->CanWriteColorType( result->GetColorType() ) ) {
		throw std::runtime_error( outputFormat->GetFormatName().ToUtf8() + " files hold no " + ColorTypeName( result->GetColorType() ) +
			" pages: " + output );
	}
	outputFormat->CreateWriter( Twk::CUnicodeString::FromUtf8( output ) )->WriteImage( result.Ptr(), nullptr );
	End( output + ", " + outputFormat->GetFormatName().ToUtf8() );

	if( pictureFormat != nullptr ) {
		Begin( "picture" );
		const Twk::CPtr<Image::IImageTransformationServices> transformations =
			Twk::CreateObject<Image::IImageTransformationServices>( u"Image.ImageTransformationServices" );
		// The untouched page goes to the left and the result to the right; the angle is the skew
		// found on the page, not the turn applied.
		const Twk::CPtr<Image::IImage> picture = MakeSideBySidePicture( services, *transformations, *page, *result, angle );
		pictureFormat->CreateWriter( Twk::CUnicodeString::FromUtf8( request.Picture ) )->WriteImage( picture.Ptr(), nullptr );
		End( request.Picture + ", " + pictureFormat->GetFormatName().ToUtf8() + ", " + DescribeImage( *picture ) );
	}
}

} // namespace

// The road is built outside the try block so that the handler can still ask it for the current
// step. Standard output is flushed before the error is printed, so that finished steps come first.
// Only exceptions derived from std::exception are turned into the return value 1.
int RunMainRoad( Image::IImageServices& services, const CRoadRequest& request )
{
	CRoad road( services, request );
	try {
		road.Run();
	} catch( const std::exception& e ) {
		std::fflush( stdout );
		std::fprintf( stderr, "error: %s: %s\n", road.CurrentStep(), e.what() );
		return 1;
	}
	return 0;
}

} // namespace ImageHost
