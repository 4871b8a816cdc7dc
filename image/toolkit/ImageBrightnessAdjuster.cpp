// The brightness adjuster: one pass over the page for the cell histograms (one
// row of cells at a time), the reference level and the cell gains with their
// gaps filled, and one pass writing every pixel times its ramped gain.
#include "image/toolkit/ImageBrightnessAdjuster.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/toolkit/ImageRows.h"

#include "framework/Errors.h"

#include <algorithm>
#include <vector>

namespace Image {

namespace {

constexpr int32_t UnitGain = 0x8000;
constexpr int32_t MaxGain = 0xC000;
// Cells that would need more than this are treated as having no gain.
constexpr int32_t MaxUsableGain = 0x14000;
// Cells of fewer pixels have no level.
constexpr int MinCellPixels = 10;
// The result's memory flags.
constexpr int ResultFlags = 16;

// One less than the level at which the counts, added from level 255 down,
// first reach quota: -1 when only level 0 reaches it.
int LevelOfQuota( const uint32_t* counts, int64_t quota )
{
	int64_t sum = 0;
	for( int level = 255; level >= 0; level-- ) {
		sum += counts[level];
		if( sum >= quota ) {
			return level - 1;
		}
	}
	return -1;
}

// Fills the runs of missing gains of one line of cells (count cells, stride
// apart): a run between two gains ramps from one to the other, a run at an
// end takes the nearest gain, and a line without gains stays as it is.
void FillLine( int32_t* line, int count, ptrdiff_t stride )
{
	const auto at = [line, stride]( int i ) -> int32_t& { return line[stride * i]; };
	int i = 0;
	while( i < count ) {
		if( at( i ) != CImageBrightnessAdjuster::MissingGain ) {
			i++;
			continue;
		}
		const int start = i;
		while( i < count && at( i ) == CImageBrightnessAdjuster::MissingGain ) {
			i++;
		}
		const int end = i;
		if( start == 0 && end == count ) {
			return;
		}
		if( start == 0 || end == count ) {
			const int32_t gain = start == 0 ? at( end ) : at( start - 1 );
			for( int k = start; k < end; k++ ) {
				at( k ) = gain;
			}
			continue;
		}
		const int32_t before = at( start - 1 );
		const int32_t step = ( at( end ) - before ) / ( end - start + 1 );
		for( int k = start; k < end; k++ ) {
			at( k ) = before + ( k - start + 1 ) * step;
		}
	}
}

} // namespace

CImageBrightnessAdjuster::CImageBrightnessAdjuster( IImage* page ) : image( page )
{
	if( page == nullptr || page->GetColorType() != ICT_Gray ) {
		TWK_INTERNAL_ERROR( "brightness adjustment of a page that is not gray" );
	}
	const Twk::CPtr<IImageInfo> info = page->GetImageInfo();
	width = info->GetWidth();
	height = info->GetHeight();
	columns = ( width + CellSide - 1 ) / CellSide;
	rows = ( height + CellSide - 1 ) / CellSide;
}

Twk::CPtr<IImage> CImageBrightnessAdjuster::Adjust()
{
	gains.clear();
	if( columns == 1 || rows == 1 ) {
		return image;
	}
	Twk::CArray<int32_t> levels;
	CalculateCellLevels( levels );
	const int reference = CalculateReferenceLevel( levels );
	// A blank centre gives no reference: nothing to even out.
	if( reference < 0 ) {
		return image;
	}
	gains.resize( levels.size() );
	for( size_t cell = 0; cell < levels.size(); cell++ ) {
		const int level = levels[cell];
		int32_t gain = MissingGain;
		if( level > 0 ) {
			const int32_t g = reference * UnitGain / level;
			if( g <= MaxUsableGain ) {
				gain = std::min( g, MaxGain );
			}
		}
		gains[cell] = gain;
	}
	FillMissingGains();
	return ApplyGains();
}

void CImageBrightnessAdjuster::CalculateCellLevels( Twk::CArray<int32_t>& levels ) const
{
	levels.assign( static_cast<size_t>( columns ) * static_cast<size_t>( rows ), -1 );
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( image.Ptr() );
	// The histograms of one row of cells.
	std::vector<uint32_t> counts( static_cast<size_t>( columns ) * 256 );
	for( int cellRow = 0; cellRow < rows; cellRow++ ) {
		std::fill( counts.begin(), counts.end(), 0 );
		const int top = cellRow * CellSide;
		const int bottom = std::min( top + CellSide, height );
		for( int y = top; y < bottom; y++ ) {
			UseRow( *reader, y, [&]( const CGrayColor* pixels ) {
				for( int x = 0; x < width; x++ ) {
					counts[static_cast<size_t>( x / CellSide ) * 256 + pixels[x]]++;
				}
			} );
		}
		for( int column = 0; column < columns; column++ ) {
			const int cellWidth = std::min( CellSide, width - column * CellSide );
			const int pixels = cellWidth * ( bottom - top );
			if( pixels < MinCellPixels ) {
				continue;
			}
			// One less than the density that the darkest quarter reaches.
			const int level = LevelOfQuota( counts.data() + static_cast<size_t>( column ) * 256, pixels / 4 );
			levels[static_cast<size_t>( cellRow ) * static_cast<size_t>( columns ) + static_cast<size_t>( column )] = std::max( level, 0 );
		}
	}
}

int CImageBrightnessAdjuster::CalculateReferenceLevel( const Twk::CArray<int32_t>& levels ) const
{
	// The central cells, without margins of a tenth of each side.
	const int marginX = ( width / 10 + CellSide - 1 ) / CellSide;
	const int marginY = ( height / 10 + CellSide - 1 ) / CellSide;
	uint32_t histogram[256] = {};
	int64_t count = 0;
	for( int row = marginY; row < rows - marginY; row++ ) {
		for( int column = marginX; column < columns - marginX; column++ ) {
			const int level = levels[static_cast<size_t>( row ) * static_cast<size_t>( columns ) + static_cast<size_t>( column )];
			if( level >= 0 ) {
				histogram[level]++;
				count++;
			}
		}
	}
	if( count / 4 == 0 ) {
		return 255;
	}
	return LevelOfQuota( histogram, count / 4 );
}

void CImageBrightnessAdjuster::FillMissingGains()
{
	for( int row = 0; row < rows; row++ ) {
		FillLine( gains.data() + static_cast<size_t>( row ) * static_cast<size_t>( columns ), columns, 1 );
	}
	for( int column = 0; column < columns; column++ ) {
		FillLine( gains.data() + column, rows, columns );
	}
}

Twk::CPtr<IImage> CImageBrightnessAdjuster::ApplyGains() const
{
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	Twk::CPtr<IImage> result = GetImageServices()->CreateGrayMemoryImage( info.Ptr(), ResultFlags );
	// Only whole cells take part; their centres are 32 + 64 i.
	const int fullColumns = width / CellSide;
	const int fullRows = height / CellSide;
	constexpr int half = CellSide / 2;
	const auto cellGain = [&]( int column, int row ) {
		return gains[static_cast<size_t>( row ) * static_cast<size_t>( columns ) + static_cast<size_t>( column )];
	};
	std::vector<int32_t> lineGains( static_cast<size_t>( fullColumns ) );
	std::vector<int32_t> pixelGains( static_cast<size_t>( width ) );
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( image.Ptr() );
	const Twk::CPtr<IGrayImageWriter> writer = GetTypedImageWriter<CGrayColor>( result.Ptr() );
	for( int y = 0; y < height; y++ ) {
		// Down each cell column: constant above the first centre and below the
		// last, a ramp between the centres of two cells.
		for( int column = 0; column < fullColumns; column++ ) {
			if( y < half ) {
				lineGains[column] = cellGain( column, 0 );
			} else if( y >= half + CellSide * ( fullRows - 1 ) ) {
				lineGains[column] = cellGain( column, fullRows - 1 );
			} else {
				const int row = ( y - half ) / CellSide + 1;
				const int32_t above = cellGain( column, row - 1 );
				const int32_t step = ( cellGain( column, row ) - above ) / CellSide;
				lineGains[column] = above + step * ( y - ( half + CellSide * ( row - 1 ) ) );
			}
		}
		// Along the line the same way between the cell columns.
		std::fill( pixelGains.begin(), pixelGains.begin() + half, lineGains[0] );
		for( int column = 1; column < fullColumns; column++ ) {
			const int32_t left = lineGains[column - 1];
			const int32_t step = ( lineGains[column] - left ) / CellSide;
			int32_t* out = pixelGains.data() + half + CellSide * ( column - 1 );
			for( int k = 0; k < CellSide; k++ ) {
				out[k] = left + ( k + 1 ) * step;
			}
		}
		std::fill( pixelGains.begin() + half + CellSide * ( fullColumns - 1 ), pixelGains.end(), lineGains[fullColumns - 1] );
		UseRow( *reader, y, [&]( const CGrayColor* pixels ) {
			FillRow( *writer, y, [&]( CGrayColor* out ) {
				for( int x = 0; x < width; x++ ) {
					out[x] = static_cast<CGrayColor>( std::min( 255, ( pixels[x] * pixelGains[x] + 16384 ) >> 15 ) );
				}
			} );
		} );
	}
	return result;
}

} // namespace Image
