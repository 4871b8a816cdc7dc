// ApplyImageModification on a 300-dpi A4 page of text, gray and its
// black-white binarization: a polygon cut, 20 paint regions, an inversion
// region, one item in each replace-paint list and a garbage list (applied on
// the black-white page only), every row of the result read. Beside the whole
// run, each step alone through the transformer helpers, its input a memory
// copy of the step before, so that the time splits by step. The whole run
// and the chain of steps are checked equal first.
#include "bench/model/TextPage.h"
#include "image/document/ImageModification.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/module/ImageServices.h"
#include "image/regions/PaintRegions.h"
#include "image/regions/RegionImpl.h"
#include "image/services/ApplyImageModification.h"
#include "image/transform/Algorithm.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/TransformerHelpers.h"
#include "image/transform/TransformerParams.h"

#include "framework/Factory.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using BenchModel::PageHeight;
using BenchModel::PageWidth;
using Twk::CPtr;
using Twk::CRect;

// Holds two renderings of one page with ink at the same pixels, so the black-white image serves
// both as a page of its own and as the reference passed beside the gray page.
struct CPages {
	CPtr<Image::IImage> Gray;
	CPtr<Image::IImage> BlackWhite;
};

CPages MakePages()
{
	const std::vector<std::vector<uint8_t>> text = BenchModel::TextPage( 23 );
	CPages pages;
	pages.Gray = Image::GetImagesCreator()->CreateMemoryImage( PageWidth, PageHeight, 300, Image::ICT_Gray, 4 );
	pages.BlackWhite = Image::GetImagesCreator()->CreateMemoryImage( PageWidth, PageHeight, 300, Image::ICT_BlackWhite, 4 );
	const CPtr<Image::IGrayImageWriter> gray = Image::GetGrayImageWriter( pages.Gray.Ptr() );
	const auto runs = Image::GetTypedImageWriter<Image::CRleStroke>( pages.BlackWhite.Ptr() );
	for( int y = 0; y < PageHeight; y++ ) {
		// Larger values are darker. Ink takes 220 to 235: at x = 10, y = 10 it is 220 + 20 % 16 =
		// 224. Paper at x = 64, y = 600 is 8 + 2 + 602 % 5 = 12.
		Image::CGrayColor* line = gray->GetLineBuffer( y );
		for( int x = 0; x < PageWidth; x++ ) {
			// Dark ink over a paper that darkens slowly down the page.
			line[x] = static_cast<Image::CGrayColor>( text[y][x] != 0 ? 220 + ( x + y ) % 16 : 8 + y / 300 + ( x / 32 + y ) % 5 );
		}
		gray->ReleaseLine( y );
		Image::CRleStroke* out = runs->GetLineBuffer( y );
		// The loop has no step of its own: a white pixel moves x by one, and a run of ink moves it
		// past the run. Strokes are half-open, so ink at 5, 6 and 7 gives { 5, 8 }, and a blank
		// row holds just the terminator.
		for( int x = 0; x < PageWidth; ) {
			if( text[y][x] == 0 ) {
				x++;
				continue;
			}
			const int start = x;
			while( x < PageWidth && text[y][x] != 0 ) {
				x++;
			}
			*out++ = Image::CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( x ) };
		}
		*out++ = Image::RleTerminator;
		// The number of strokes differs from row to row, so the writer is told where the data
		// ends: one past the terminator, which must already be written.
		runs->CommitLine( y, out );
		runs->ReleaseLine( y );
	}
	return pages;
}

// Made before the benchmarks run and released before the framework shuts down.
std::unique_ptr<CPages> pages;
// Must be filled before Modification() is called, since that dereferences it; Steps and Applied
// both depend on it.
CPtr<Image::CImageModification> modification;

// Valid only between the set-up callback in main, which fills the pointer, and the closing one,
// which resets it.
const CPages& Pages()
{
	return *pages;
}

CPtr<Image::IRegion> RectRegion( const CRect& rect )
{
	CPtr<Image::IRegion> region = Twk::CreateObject<Image::IRegion>( u"Image.Region" );
	region->AssignRect( rect );
	return region;
}

// All coordinates here are pixels of the uncut page. ApplyImageModification takes them as they
// are, while Steps clips and shifts its own copies. Steps also relies on the number and order of
// the items added to the replace-paint and garbage lists.
CPtr<Image::CImageModification> MakeModification()
{
	// This local hides the file-level pointer of the same name, which changes only when main
	// assigns the returned value.
	CPtr<Image::CImageModification> modification( new Image::CImageModification );
	// A page with its corners cut off and a notch in the right side.
	const Twk::CPoint polygon[] = { { 180, 120 }, { 2300, 120 }, { 2400, 220 }, { 2400, 1600 }, { 2200, 1750 }, { 2400, 1900 },
		{ 2400, 3300 }, { 2300, 3400 }, { 180, 3400 }, { 80, 3300 }, { 80, 220 } };
	// The smallest x of the outline is 80 and the smallest y is 120; that corner becomes the
	// origin of the cut page.
	modification->GetCutRegion()->AssignPolygon( polygon, static_cast<int>( std::size( polygon ) ) );
	// Lays the rectangles out in five columns and four rows. For i = 7 the column is 2 and the row
	// 1, so left = 150 + 880 = 1030, top = 300 + 780 = 1080 and level = 40 * 1 = 40.
	for( int i = 0; i < 20; i++ ) {
		const int left = 150 + ( i % 5 ) * 440;
		const int top = 300 + ( i / 5 ) * 780;
		const uint8_t level = static_cast<uint8_t>( 40 * ( i % 6 ) );
		modification->GetPaintRegions()->Add( RectRegion( CRect( left, top, left + 300, top + 90 ) ).Ptr(),
			Image::BlankImageColorFromRgb( level, level, level ) );
	}
	modification->GetInversionRegion()->AssignRect( CRect( 300, 2900, 2000, 3100 ) );
	// The two replacement areas cross the second row of paint rectangles, at y 1080 to 1170, so
	// the result can depend on replacing after painting.
	modification->GetReplacePaintRegions()->Add( RectRegion( CRect( 200, 1000, 1200, 1300 ) ).Ptr(), Image::WhiteBlankImageColor, 0 );
	modification->GetSecondReplacePaintRegions()->Add( RectRegion( CRect( 1300, 1000, 2300, 1300 ) ).Ptr(), Image::BlackBlankImageColor, 0 );
	modification->GetRegionsWithGarbage()->Add( RectRegion( CRect( 0, 0, PageWidth, PageHeight ) ).Ptr(), 6, 0 );
	// The last argument, 1, marks the item that Steps reproduces by removing garbage from an
	// inverted page; the items with 0 work on the page as it stands.
	modification->GetRegionsWithGarbage()->Add( RectRegion( CRect( 100, 2000, 2400, 2800 ) ).Ptr(), 4, 1 );
	modification->GetRegionsWithGarbage()->Add( RectRegion( CRect( 100, 400, 1200, 900 ) ).Ptr(), -1, 0 );
	return modification;
}

const Image::CImageModification& Modification()
{
	return *modification;
}

// Reads every row of the image (computing a lazy result); a checksum of the rows.
uint64_t ReadRows( Image::IImage* image )
{
	// Each value is mixed in after multiplying by 31, so the order of values counts as well as
	// their sum. Overflow simply wraps, as the type is unsigned.
	uint64_t sum = 0;
	const CPtr<Image::IImageReader> reader = image->GetImageReader();
	// The colour type decides which reader interface the cast asks for; anything other than
	// black-white is read as gray.
	if( image->GetColorType() == Image::ICT_BlackWhite ) {
		auto* runs = Twk::CheckedCast<Image::IRLEImageReader>( reader.Ptr() );
		for( int y = 0; y < image->GetImageInfo()->GetHeight(); y++ ) {
			// A blank row starts with the terminator and adds nothing. A stroke { 5, 8 } enters
			// the sum as 5 * 65536 + 8 = 327688.
			for( const Image::CRleStroke* run = runs->GetLine( y ); !Image::IsTerminator( *run ); run++ ) {
				sum = sum * 31 + static_cast<uint64_t>( run->Start ) * 65536 + static_cast<uint64_t>( run->End );
			}
			runs->ReleaseLine( y );
		}
		return sum;
	}
	auto* gray = Twk::CheckedCast<Image::IGrayImageReader>( reader.Ptr() );
	const int width = image->GetImageInfo()->GetWidth();
	for( int y = 0; y < image->GetImageInfo()->GetHeight(); y++ ) {
		const Image::CGrayColor* line = gray->GetLine( y );
		for( int x = 0; x < width; x++ ) {
			sum = sum * 31 + line[x];
		}
		gray->ReleaseLine( y );
	}
	return sum;
}

// The black-white page is passed as the reference for either kind of page. The coordinate
// converter is an output the call fills and nobody here needs, so it is dropped on return. The
// result may still be lazy, which is why callers pass it to ReadRows.
CPtr<Image::IImage> Applied( Image::IImage* page )
{
	CPtr<Image::IImage> result;
	CPtr<Image::ICompoundCoordinatesConverter> chain;
	Image::ApplyImageModification( page, Pages().BlackWhite.Ptr(), &Modification(), 0, result, chain );
	return result;
}

// The steps the modification runs on a page of the kind, each a function of
// the step's input, in the cut page's coordinates.
struct CStep {
	const char* Name;
	std::function<CPtr<Image::IImage>( Image::IImage* )> Run;
};

// Regions and algorithms are prepared here, once, and captured by smart pointer, so the steps
// outlive this call and running one does not repeat the preparation. The order for a given kind is
// fixed, which lets OneStep choose a step by its index: five steps for gray, four for black-white.
std::vector<CStep> Steps( bool blackWhite )
{
	const Image::CImageModification& modification = Modification();
	const CPtr<Image::IRegion> cut = modification.GetCutRegion()->Clone();
	const CRect bounds = cut->GetBoundingRect();
	// Clipping must come before the shift, because the cut region is in uncut page coordinates.
	// The inversion rectangle (300, 2900, 2000, 3100) lies inside the cut and moves by (-80, -120)
	// to (220, 2780, 1920, 2980).
	const auto moved = [cut, bounds]( const Image::IRegion* region ) {
		CPtr<Image::IRegion> copy = region->Clone();
		copy->Intersect( cut.Ptr() );
		copy->Offset( -bounds.left, -bounds.top );
		return copy;
	};
	const CPtr<Image::IPaintRegions> paint = Twk::CreateObject<Image::IPaintRegions>( u"Image.PaintRegions" );
	for( int i = 0; i < modification.GetPaintRegions()->GetCount(); i++ ) {
		const Image::IPaintRegion* item = modification.GetPaintRegions()->GetAt( i );
		paint->Add( moved( item->GetRegion() ).Ptr(), item->GetColor() );
	}
	const Image::IReplacePaintRegion* first = modification.GetReplacePaintRegions()->GetAt( 0 );
	const Image::IReplacePaintRegion* second = modification.GetSecondReplacePaintRegions()->GetAt( 0 );
	const CPtr<Image::IRegion> inversion = moved( modification.GetInversionRegion() );
	const Image::CBlankImageColor fill = modification.GetFillColor();
	std::vector<CStep> steps;
	steps.push_back( { "Cut", [cut, fill]( Image::IImage* page ) { return Image::Cut( page, cut.Ptr(), fill, nullptr ); } } );
	if( blackWhite ) {
		// On the black-white page the replacements are ordinary paint items, so they need no step
		// of their own. Keep them after the rectangles they overlap.
		paint->Add( moved( first->GetRegion() ).Ptr(), first->GetColor() );
		paint->Add( moved( second->GetRegion() ).Ptr(), second->GetColor() );
	}
	steps.push_back( { "Paint", [paint]( Image::IImage* page ) { return Image::PaintImage( page, paint.Ptr(), nullptr ); } } );
	steps.push_back( { "Invert", [inversion]( Image::IImage* page ) { return Image::InvertImage( page, inversion.Ptr(), nullptr ); } } );
	if( !blackWhite ) {
		// The reference is cut by the same region as the page, so that its pixels line up with the
		// input of the replacement steps.
		const CPtr<Image::IImage> reference = Image::Cut( Pages().BlackWhite.Ptr(), cut.Ptr(), Image::WhiteBlankImageColor, nullptr );
		// Builds one replacement step: mode 0 recolours where the reference is black, mode 1 where
		// it is white. The algorithm is created once and captured, so a timed run only applies it.
		const auto replacement = [reference, moved]( int mode, const Image::IReplacePaintRegion* item ) {
			const CPtr<Image::IReplacePaintRegions> list = Twk::CreateObject<Image::IReplacePaintRegions>( u"Image.ReplacePaintRegions" );
			list->Add( moved( item->GetRegion() ).Ptr(), item->GetColor(), 0 );
			const CPtr<Image::IBWPixelReplacementParams> params =
				Twk::CreateObject<Image::IBWPixelReplacementParams>( u"Image.BWPixelReplacementParams" );
			params->SetMode( mode );
			params->SetReferenceImage( reference.Ptr() );
			params->SetReplacePaintRegions( list.Ptr() );
			const CPtr<Image::IAlgorithm> algorithm = Image::CreateAlgorithm( u"Image.BWPixelReplacementTransformer", params.Ptr() );
			return [algorithm]( Image::IImage* page ) { return Image::ApplyAlgorithm( page, algorithm.Ptr(), nullptr ); };
		};
		steps.push_back( { "ReplaceWhereBlack", replacement( 0, first ) } );
		steps.push_back( { "ReplaceWhereWhite", replacement( 1, second ) } );
		return steps;
	}
	// The garbage list as the modification regroups it: the sized items, then the unsized one.
	const Image::IRegionsWithGarbage* garbage = modification.GetRegionsWithGarbage();
	// Positions 0, 1 and 2 are the order in which MakeModification adds the garbage items; change
	// both places together.
	const CPtr<Image::IRegion> whole = moved( garbage->GetAt( 0 )->GetRegion() );
	const CPtr<Image::IRegion> white = moved( garbage->GetAt( 1 )->GetRegion() );
	const CPtr<Image::IRegion> unsized = moved( garbage->GetAt( 2 )->GetRegion() );
	steps.push_back( { "Garbage", [whole, white, unsized]( Image::IImage* page ) {
		CPtr<Image::IImage> result = Image::RemoveGarbage( page, whole.Ptr(), 6, nullptr );
		// Inverting the whole page turns white specks into black ones for the next removal, and
		// the second inversion restores the colours.
		result = Image::InvertImage( result.Ptr(), nullptr, nullptr );
		result = Image::RemoveGarbage( result.Ptr(), white.Ptr(), 4, nullptr );
		result = Image::InvertImage( result.Ptr(), nullptr, nullptr );
		return Image::RemoveGarbage( result.Ptr(), unsized.Ptr(), -1, nullptr );
	} } );
	return steps;
}

// The inputs of the steps: the page, then a memory copy of each step's result.
std::vector<CPtr<Image::IImage>> StepInputs( bool blackWhite )
{
	// Entry i is the input of step i, and one more entry at the end holds the final result, which
	// OutputsAgree compares with the whole run.
	std::vector<CPtr<Image::IImage>> inputs = { blackWhite ? Pages().BlackWhite : Pages().Gray };
	for( const CStep& step : Steps( blackWhite ) ) {
		// Copying into memory forces a lazy result to be computed now, so the time of one step
		// does not include the steps before it.
		inputs.push_back( Image::CreateMemoryImageCopy( step.Run( inputs.back().Ptr() ).Ptr(), 4 ) );
	}
	return inputs;
}

// Compares row checksums rather than images, for each of the two page kinds.
bool OutputsAgree()
{
	for( const bool blackWhite : { false, true } ) {
		const std::vector<CPtr<Image::IImage>> inputs = StepInputs( blackWhite );
		if( ReadRows( Applied( inputs.front().Ptr() ).Ptr() ) != ReadRows( inputs.back().Ptr() ) ) {
			return false;
		}
	}
	return true;
}

void WholeModification( benchmark::State& state, bool blackWhite )
{
	Image::IImage* page = blackWhite ? Pages().BlackWhite.Ptr() : Pages().Gray.Ptr();
	for( auto _ : state ) {
		// Reading the rows belongs to the measured work, since a lazy result would otherwise cost
		// almost nothing here.
		benchmark::DoNotOptimize( ReadRows( Applied( page ).Ptr() ) );
	}
}

void OneStep( benchmark::State& state, bool blackWhite, int index )
{
	// Runs the full chain before timing starts, although only the input at index is used.
	const std::vector<CPtr<Image::IImage>> inputs = StepInputs( blackWhite );
	// The step is copied out because the vector returned by Steps is a temporary.
	const CStep step = Steps( blackWhite )[static_cast<size_t>( index )];
	for( auto _ : state ) {
		benchmark::DoNotOptimize( ReadRows( step.Run( inputs[static_cast<size_t>( index )].Ptr() ).Ptr() ) );
	}
}

// Needs pages and modification in place, as it calls Steps to learn the names. The index passed on
// must match the position in that list, giving names such as "Gray/Step/Cut".
void Register()
{
	for( const bool blackWhite : { false, true } ) {
		const std::string kind = blackWhite ? "BlackWhite" : "Gray";
		benchmark::RegisterBenchmark( ( kind + "/ApplyImageModification" ).c_str(), WholeModification, blackWhite )
			->Unit( benchmark::kMillisecond );
		const std::vector<CStep> steps = Steps( blackWhite );
		for( size_t i = 0; i < steps.size(); i++ ) {
			benchmark::RegisterBenchmark( ( kind + "/Step/" + steps[i].Name ).c_str(), OneStep, blackWhite, static_cast<int>( i ) )
				->Unit( benchmark::kMillisecond );
		}
	}
}

} // namespace

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks(
		argc, argv,
		[] {
			pages = std::make_unique<CPages>( MakePages() );
			modification = MakeModification();
			// Needs both objects made above. On a mismatch nothing is registered and the callback
			// reports failure.
			if( !OutputsAgree() ) {
				std::fprintf( stderr, "the modification and its steps one by one disagree\n" );
				return false;
			}
			Register();
			return true;
		},
		[] {
			benchmark::ClearRegisteredBenchmarks();
			modification.Release();
			pages.reset();
		} );
}
