/*
 * Finds the line marking in each field of one page and prints a line for it. Every field is
 * checked against the page, the page is binarized once, and each field is then cut out and given
 * to one processor that was set up before the loop. For a field, SetImage, FindMarking,
 * EraseSeparators and GetColumnShifts run in that order, as the later calls work on what the
 * earlier ones left in the processor. The marking is found in the straightened field's
 * coordinates, and MarkingRect turns it into page pixels.
 */
#include "FormMarks.h"

#include "image/forms/LineMarkingProcessor.h"
#include "image/model/ImageInfo.h"
#include "image/module/FileFormats.h"
#include "image/module/ImageServices.h"
#include "image/transform/ImageTransformer.h"
#include "image/transform/TransformerParams.h"

#include "HostSupport.h"

#include "framework/Factory.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <stdexcept>

namespace ImageHost {

namespace {

Twk::CPtr<Image::IImage> MemoryCopy( Image::IImageServices& services, Image::IImage* image )
{
	return services.CreateMemoryImage( image, 4 );
}

// The page as the main road binarizes it; a black-white page as it is.
Twk::CPtr<Image::IImage> BlackWhitePage( Image::IImageServices& services, Image::IImage* page )
{
	if( page->GetColorType() == Image::ICT_BlackWhite ) {
		return page;
	}
	const Twk::CPtr<Twk::IObject> params = Twk::CreateObject<Twk::IObject>( u"Image.BinarizationParams" );
	const Twk::CPtr<Image::IImageTransformer> binarizer = Twk::CreateObject<Image::IImageTransformer>( u"Image.MainBinarizer" );
	return MemoryCopy( services, binarizer->Transform( page, params.Ptr(), nullptr ).Ptr() );
}

// Pixel 0,0 of the result is the field's left top corner, which is why MarkingRect later adds
// field.left and field.top.
Twk::CPtr<Image::IImage> CutField( Image::IImageServices& services, Image::IImage* page, const Twk::CRect& field )
{
	const Twk::CPtr<Image::ICutRectParams> cut = Twk::CreateObject<Image::ICutRectParams>( u"Image.CutRectParams" );
	cut->SetRect( field );
	const Twk::CPtr<Image::IImageTransformer> cutter = Twk::CreateObject<Image::IImageTransformer>( u"Image.CutRectTransformer" );
	return MemoryCopy( services, cutter->Transform( page, cut.Ptr(), nullptr ).Ptr() );
}

std::string RectText( const Twk::CRect& r )
{
	return std::to_string( r.left ) + "," + std::to_string( r.top ) + "," + std::to_string( r.right ) + "," + std::to_string( r.bottom );
}

// The marking's rectangle in page pixels: the union of its line rectangles
// moved to the page, its top and bottom taken back by the largest and the
// smallest shift of its columns (the straightening moved column x down by
// shifts[x]), clipped to the field.
Twk::CRect MarkingRect( Image::ILineMarkingInfo& info, const Twk::CArray<int>& shifts, const Twk::CRect& field )
{
	// This moves the marking object itself, so anything that needs field coordinates must be done
	// before this function is called.
	info.Offset( field.left, field.top );
	Twk::CArray<Twk::CRect> rects;
	info.GetLineRects( rects );
	Twk::CRect united;
	for( const Twk::CRect& r : rects ) {
		united = Twk::CRect::Union( united, r );
	}
	// With no line rectangles to measure, the whole field stands for the marking.
	if( united.IsEmpty() ) {
		return field;
	}
	int largest = INT_MIN;
	int smallest = INT_MAX;
	// The shifts are indexed from the field's left edge, so the range is cut to the field's
	// columns: with field.left 200, page column 230 reads shifts[30]. A shift array that is too
	// short makes at() throw, which ends the run with an error.
	for( int x = std::max( united.left, field.left ); x < std::min( united.right, field.right ); x++ ) {
		const int shift = shifts.at( static_cast<size_t>( x - field.left ) );
		largest = std::max( largest, shift );
		smallest = std::min( smallest, shift );
	}
	// Still INT_MIN when the loop met no column; subtracting it would overflow, so top and bottom
	// then stay as they are.
	if( largest != INT_MIN ) {
		// With shifts from 2 to 5, a straightened top of 100 and bottom of 140 become 95 and 138.
		// The top goes back by the most and the bottom by the least, so the rectangle covers the
		// marking in each column.
		united.top -= largest;
		united.bottom -= smallest;
	}
	const Twk::CRect clipped = Twk::CRect::Intersection( united, field );
	// A marking that falls wholly outside the field after the correction is reported as the field
	// itself, so an empty rectangle is not printed.
	return clipped.IsEmpty() ? field : clipped;
}

} // namespace

std::string MarkingKindName( int type )
{
	switch( type ) {
		case 1:
			return "underline";
		case 2:
			return "frame";
		case 11:
			return "char-boxes";
		case 12:
			return "comb";
		case 13:
			return "framed-comb";
		case 14:
			return "partitioned-frame";
		// A code without a name still prints, 20 as type-20.
		default:
			return "type-" + std::to_string( type );
	}
}

int RunFormMarks( Image::IImageServices& services, const CFormMarksRequest& request )
{
	try {
		if( !request.Output.empty() && SameFile( request.Input, request.Output ) ) {
			throw std::runtime_error( "the output " + request.Output + " is the input" );
		}
		const Twk::CPtr<Image::IImageFile> file = services.OpenImageFile( Twk::CUnicodeString::FromUtf8( request.Input ), nullptr );
		const int pageCount = file->GetPageCount();
		if( request.Page > pageCount ) {
			throw std::runtime_error( request.Input + " has " + std::to_string( pageCount ) + " page" + ( pageCount == 1 ? "" : "s" ) +
				": there is no page " + std::to_string( request.Page ) );
		}
		// Pages count from 1 in the request and from 0 here, so page 3 of a three-page file passes
		// the check above and becomes index 2.
		const Twk::CPtr<Image::IImage> page = file->GetPageImage( request.Page - 1 );
		const Twk::CPtr<Image::IImageInfo> info = page->GetImageInfo();
		const Twk::CRect whole( 0, 0, info->GetWidth(), info->GetHeight() );
		// Every field is checked before any is searched.
		std::vector<Twk::CRect> fields = request.Fields;
		if( fields.empty() ) {
			fields.push_back( whole );
		}
		for( const Twk::CRect& field : fields ) {
			// Right and bottom are exclusive, so on a page 1000 pixels wide a field may end at
			// 1000, as the whole page does.
			if( !whole.Contains( field ) || field.IsEmpty() ) {
				throw std::runtime_error( "the field " + RectText( field ) + " is not inside the page (" + RectText( whole ) + ")" );
			}
		}
		const Twk::CPtr<Image::IImage> blackWhite = BlackWhitePage( services, page.Ptr() );

		const Twk::CPtr<Image::ILineMarkingProcessor> processor = Twk::CreateObject<Image::ILineMarkingProcessor>( u"Image.LineMarkingProcessor" );
		for( const int type : request.Types ) {
			processor->AddMarkingType( type );
		}
		// At -1 the setter is not called and the processor keeps its own value; the divider height
		// works the same way.
		if( request.Cells != -1 ) {
			processor->SetCellCount( request.Cells );
		}
		if( request.DividerHeight != -1 ) {
			processor->SetDividerHeight( request.DividerHeight );
		}
		for( const Twk::CRect& field : fields ) {
			processor->SetImage( CutField( services, blackWhite.Ptr(), field ).Ptr() );
			const Twk::CPtr<Image::ILineMarkingInfo> marking = processor->FindMarking();
			if( marking == nullptr ) {
				// A field without a marking still prints its line, so the lines match the fields
				// in number and order. Nothing is erased or written for it.
				std::printf( "none\n" );
				continue;
			}
			if( !request.Output.empty() ) {
				// Erased in the field's own coordinates, before the marking moves
				// to the page's.
				const Twk::CPtr<Image::IImage> erased = processor->EraseSeparators( marking.Ptr() );
				services.GetFileFormats()->GetFormatById( Image::IFF_Tiff )->CreateWriter( Twk::CUnicodeString::FromUtf8( request.Output ) )->WriteImage(
					erased.Ptr(), nullptr );
			}
			Twk::CArray<int> shifts;
			// Read before the next SetImage, because the shifts belong to the field now in the
			// processor.
			processor->GetColumnShifts( shifts );
			std::printf( "%s %s\n", MarkingKindName( marking->GetMarkingType() ).c_str(), RectText( MarkingRect( *marking, shifts, field ) ).c_str() );
		}
		std::fflush( stdout );
	} catch( const std::exception& e ) {
		// Puts the lines of the fields already done ahead of the error message.
		std::fflush( stdout );
		std::fprintf( stderr, "error: %s\n", e.what() );
		return 1;
	}
	return 0;
}

} // namespace ImageHost
