// The transposing, run expansion and contraction transformers and the strokes
// filter, with their parameters.
#include "siblings/transform/RunTransformers.h"

#include "siblings/transform/TransformerSupport.h"

#include "image/model/ImagesCreator.h"
#include "image/model/RleLine.h"
#include "image/transform/TransformerParams.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include <climits>

namespace ImageSiblings {

namespace {

void CheckBlackWhite( IImage* source )
{
	TWK_ASSERT( source != nullptr && source->GetColorType() == Image::ICT_BlackWhite );
}

///////////////////////////////////////////////////////////////////////////////
// Transposition.

// A vertical run of a source column: result row Column gets [Start, End).
struct CColumnRun {
	// 16 bits, like the ends of a run.
	int16_t Column;
	CRleStroke Run;
};

// Sweeps the rows from top to bottom and compares each with the one above to find where vertical
// runs begin and end. The finished runs are then grouped by column with a counting sort, and each
// column is written as one row of the result.
Twk::CPtr<IImage> TransposeRuns( IImage* source )
{
	CheckBlackWhite( source );
	const Twk::CSize size = ImageSize( source );
	const Twk::CPtr<Image::IImageInfo> sourceInfo = source->GetImageInfo();
	// Rows become columns, so the two resolutions change places together with the two sides.
	const Twk::CPtr<Image::IImageInfo> info =
		ResultInfo( source, Twk::CSize( size.cy, size.cx ), sourceInfo->GetVerticalResolution(), sourceInfo->GetHorizontalResolution() );
	// The row where the open vertical run of each column started, -1 where
	// the column is white.
	std::vector<int16_t> open( static_cast<size_t>( size.cx ), -1 );
	// The number of finished runs in each column; it gives both the grouping offsets and the size
	// of each result line.
	std::vector<int32_t> counts( static_cast<size_t>( size.cx ), 0 );
	std::vector<CColumnRun> runs;
	CRleScratch changes( size.cx, 1 );
	// A line with no runs stands in for the rows just above and just below the image, so black
	// pixels in the first row count as changes and open their runs.
	static const CRleStroke empty[1] = { Image::RleTerminator };
	const auto reader = Image::GetTypedImageReader<CRleStroke>( source );
	const CRleStroke* previous = empty;
	// Row height is an empty line below the image: every open run ends there.
	for( int y = 0; y <= size.cy; y++ ) {
		const CRleStroke* current = y < size.cy ? reader->GetLine( y ) : empty;
		// The pixels that differ from the pixel above start or end a run.
		Image::XorRleLines( previous, current, changes[0] );
		for( const CRleStroke* change = changes[0]; !Image::IsTerminator( *change ); change++ ) {
			for( int x = change->Start; x < change->End; x++ ) {
				// A changed pixel with no open run has turned black, and one with an open run has
				// turned white. A column black in rows 2 to 4 opens at y = 2 and closes at y = 5,
				// giving [2, 5).
				if( open[x] < 0 ) {
					open[x] = static_cast<int16_t>( y );
				} else {
					runs.push_back( CColumnRun{ static_cast<int16_t>( x ), CRleStroke{ open[x], static_cast<int16_t>( y ) } } );
					counts[x]++;
					open[x] = -1;
				}
			}
		}
		// A line is still needed as the row above while the next one is compared, so its release
		// comes one step late. The extra pass at y = size.cy releases the last row.
		if( y > 0 ) {
			reader->ReleaseLine( y - 1 );
		}
		previous = current;
	}
	// The runs by column, each column's in the order they ended, which is
	// the order of their starts.
	std::vector<size_t> offsets( static_cast<size_t>( size.cx ) + 1, 0 );
	// Running totals: counts 2, 0, 1 give offsets 0, 2, 2, 3, so column 1 is the empty range [2,
	// 2) and column 2 is [2, 3).
	for( int x = 0; x < size.cx; x++ ) {
		offsets[x + 1] = offsets[x] + static_cast<size_t>( counts[x] );
	}
	std::vector<CRleStroke> columns( runs.size() );
	{
		// A copy of the offsets serves as moving write positions, because the originals are still
		// needed to cut out each column below.
		std::vector<size_t> next( offsets.begin(), offsets.end() - 1 );
		for( const CColumnRun& run : runs ) {
			columns[next[run.Column]++] = run.Run;
		}
	}
	const Twk::CPtr<IImage> result = Image::CreateMemoryImageFromInfo( info.Ptr(), Image::ICT_BlackWhite, 4 );
	const auto writer = Image::GetTypedImageWriter<CRleStroke>( result.Ptr() );
	for( int x = 0; x < size.cx; x++ ) {
		// One place more than the runs, for the terminator; a column without black gets a line of
		// the terminator alone.
		CRleStroke* line = writer->GetLineBuffer( x, counts[x] + 1 );
		CRleStroke* end = std::copy( columns.begin() + static_cast<ptrdiff_t>( offsets[x] ), columns.begin() + static_cast<ptrdiff_t>( offsets[x + 1] ), line );
		*end++ = Image::RleTerminator;
		writer->CommitLine( x, end );
		writer->ReleaseLine( x );
	}
	return result;
}

using CBWImageTransposingTransformer = CTransposingTransformer<TransposeRuns>;

///////////////////////////////////////////////////////////////////////////////
// Work along the rows or the columns.

// The source with each run line replaced by compute's (line, row) along the
// rows (direction 0) or along the columns (1).
template<class TCompute>
Twk::CPtr<IImage> AlongDirection( IImage* source, int direction, TCompute compute )
{
	CheckBlackWhite( source );
	TWK_ASSERT( direction == 0 || direction == 1 );
	// The width is taken from the image handed in, so on the transposed path it is the source's
	// height. The row function holds compute and the width by value and does not refer to this
	// call's locals.
	const auto rows = [&compute]( IImage* image ) {
		const int width = ImageSize( image ).cx;
		return CreateRowImage<CRleStroke, CRleStroke>(
			image, [compute, width]( int, const CRleStroke* line, CRleStroke* row ) { return compute( line, width, row ); } );
	};
	if( direction == 0 ) {
		return rows( source );
	}
	// Columns are handled as the rows of the transposed image, and the second transposition
	// restores the orientation, sides and resolutions. The temporary images live until the whole
	// expression is done.
	return TransposeRuns( rows( TransposeRuns( source ).Ptr() ).Ptr() );
}

constexpr CIntRange AnyAmount{ 0, INT_MAX };
constexpr CIntRange AnyDirection{ 0, 1 };

template<class TInterface>
class CRunAmountParams : public TInterface {
public:
	int GetAmount() const override { return settings[0]; }
	void SetAmount( int amount ) override { settings.Set( 0, amount ); }
	int GetDirection() const override { return settings[1]; }
	void SetDirection( int direction ) override { settings.Set( 1, direction ); }
	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( 0 );
		settings.Serialize( archive );
	}

private:
	// The amount is setting 0 and the direction setting 1, the reverse of the strokes filter's
	// order.
	CIntSettings<2> settings{ { 0, 0 }, { AnyAmount, AnyDirection } };
};

using CRLEStrokesExpansionParams = CRunAmountParams<Image::IRLEStrokesExpansionParams>;
using CRLEStrokesContractionParams = CRunAmountParams<Image::IRLEStrokesContractionParams>;

// [s - a, e + a) cut to the width; touching runs merge.
CRleStroke* ExpandRuns( const CRleStroke* line, int64_t amount, int width, CRleStroke* out )
{
	// Marks the start of the row, so that out[-1] is not read before a run has been written.
	CRleStroke* first = out;
	for( ; !Image::IsTerminator( *line ); line++ ) {
		// The sum is formed in 64 bits and cut to the image before it is narrowed, so even the
		// largest amount cannot overflow a 16-bit end.
		const int start = static_cast<int>( std::max<int64_t>( 0, line->Start - amount ) );
		const int end = static_cast<int>( std::min<int64_t>( width, line->End + amount ) );
		// With amount 2 and width 20, [3, 5) and [8, 10) grow to [1, 7) and [6, 12) and become one
		// run [1, 12). Source runs are in ascending order, so only the last written run can be
		// met.
		if( out != first && start <= out[-1].End ) {
			out[-1].End = static_cast<int16_t>( end );
		} else {
			*out++ = CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( end ) };
		}
	}
	*out++ = Image::RleTerminator;
	return out;
}

// [s + a, e - a), the ends on the borders kept; empty runs go.
CRleStroke* ContractRuns( const CRleStroke* line, int64_t amount, int width, CRleStroke* out )
{
	for( ; !Image::IsTerminator( *line ); line++ ) {
		// An end on the image border is not treated as an edge of the black. With amount 2 and
		// width 20, [0, 5) becomes [0, 3), [15, 20) becomes [17, 20), and [8, 12) shrinks to [10,
		// 10) and is dropped.
		const int64_t start = line->Start == 0 ? 0 : line->Start + amount;
		const int64_t end = line->End == width ? width : line->End - amount;
		// A run that passes lies within the source run, so narrowing it to 16 bits loses nothing;
		// larger out-of-range values are dropped here while still 64 bits wide.
		if( start < end ) {
			*out++ = CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( end ) };
		}
	}
	*out++ = Image::RleTerminator;
	return out;
}

// One transformer body serves both operations; Expand picks the row function, and the interface
// type decides which parameters are accepted.
template<class TInterface, bool Expand>
class CRunAmountTransformer : public Image::CSizeKeepingImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		const TInterface& settings = ParamsOf<TInterface>( params );
		// Widened to 64 bits here so that adding it to a run's end cannot overflow, whatever int
		// was set.
		const int64_t amount = settings.GetAmount();
		TWK_ASSERT( amount >= 0 );
		Twk::CPtr<IImage> result = AlongDirection( source, settings.GetDirection(), [amount]( const CRleStroke* line, int width, CRleStroke* row ) {
			return Expand ? ExpandRuns( line, amount, width, row ) : ContractRuns( line, amount, width, row );
		} );
		Image::AppendStepConverter( *this, source, params, chain );
		return result;
	}
};

using CRLEStrokesExpansionTransformer = CRunAmountTransformer<Image::IRLEStrokesExpansionParams, true>;
using CRLEStrokesContractionTransformer = CRunAmountTransformer<Image::IRLEStrokesContractionParams, false>;

///////////////////////////////////////////////////////////////////////////////
// Strokes filter.

class CRLEStrokesFiltrationParams : public Image::IRLEStrokesFiltrationParams {
public:
	int GetDirection() const override { return settings[0]; }
	void SetDirection( int direction ) override { settings.Set( 0, direction ); }
	int GetLength() const override { return settings[1]; }
	void SetLength( int length ) override { settings.Set( 1, length ); }
	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( 0 );
		settings.Serialize( archive );
	}

private:
	// The direction is setting 0 and the length setting 1, as the getters above expect.
	CIntSettings<2> settings{ { 0, 0 }, { AnyDirection, AnyAmount } };
};

// Drops short runs along the chosen direction and copies the others unchanged, so a row never
// gains runs.
class CRLEStrokesFilter : public Image::CSizeKeepingImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		const Image::IRLEStrokesFiltrationParams& settings = ParamsOf<Image::IRLEStrokesFiltrationParams>( params );
		const int length = settings.GetLength();
		TWK_ASSERT( length >= 0 );
		Twk::CPtr<IImage> result = AlongDirection( source, settings.GetDirection(), [length]( const CRleStroke* line, int, CRleStroke* row ) {
			for( ; !Image::IsTerminator( *line ); line++ ) {
				// The comparison is strict: length 3 removes a run of 3 pixels and keeps one of 4,
				// and length 0 keeps every nonempty run.
				if( line->End - line->Start > length ) {
					*row++ = *line;
				}
			}
			*row++ = Image::RleTerminator;
			return row;
		} );
		// As in the expansion and contraction, the step joins the chain only after the result has
		// been made.
		Image::AppendStepConverter( *this, source, params, chain );
		return result;
	}
};

// The classes are local to this file, so code elsewhere reaches them through these registered
// names.
TWK_REGISTER_CLASS( CBWImageTransposingTransformer, u"Image.BWImageTransposingTransformer" );
TWK_REGISTER_CLASS( CRLEStrokesExpansionParams, u"Image.RLEStrokesExpansionParams" );
TWK_REGISTER_CLASS( CRLEStrokesExpansionTransformer, u"Image.RLEStrokesExpansionTransformer" );
TWK_REGISTER_CLASS( CRLEStrokesContractionParams, u"Image.RLEStrokesContractionParams" );
TWK_REGISTER_CLASS( CRLEStrokesContractionTransformer, u"Image.RLEStrokesContractionTransformer" );
TWK_REGISTER_CLASS( CRLEStrokesFiltrationParams, u"Image.RLEStrokesFiltrationParams" );
TWK_REGISTER_CLASS( CRLEStrokesFilter, u"Image.RLEStrokesFilter" );

} // namespace

} // namespace ImageSiblings
