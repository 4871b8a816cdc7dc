// The colority scans stop at the first pixel that decides the answer; the
// black-white copy is written in the same pass.
#include "image/color/ImageColorityAdjuster.h"

#include "image/color/ConvertImageFormat.h"
#include "image/model/ImageInfo.h"
#include "image/module/ImageServices.h"
#include "image/regions/RegionImpl.h"
#include "image/toolkit/ImageRows.h"

namespace Image {

namespace {

// The runs of one black-white line being written: a run opens at the first
// black pixel and closes at the next white one.
class CLineRuns {
public:
	// next is initialised from first, so first must stay declared ahead of it.
	CLineRuns( IRLEImageWriter& writer, int y ) : writer( writer ), y( y ), first( writer.GetLineBuffer( y ) ), next( first ) {}
	// Releases the line without committing it when Close was not reached, as when reading the row
	// throws. The destructor may run during that unwinding, so a second exception is caught and
	// reported instead of leaving it.
	~CLineRuns()
	{
		if( !closed ) {
			try {
				writer.ReleaseLine( y );
			} catch( ... ) {
				Twk::ReportFault( __FILE__, __LINE__, "a line could not be released" );
			}
		}
	}
	CLineRuns( const CLineRuns& ) = delete;
	CLineRuns& operator=( const CLineRuns& ) = delete;

	void Black( int x )
	{
		if( start < 0 ) {
			start = x;
		}
	}
	void White( int x )
	{
		// x is the first pixel after the run: black at 3, 4 and 5 and white at 6 give the stroke 3
		// to 6. With no run open, nothing is written.
		if( start >= 0 ) {
			*next++ = CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( x ) };
			start = -1;
		}
	}
	// The runs closed so far (and the open one, up to end, when end >= 0),
	// committed and released.
	void Close( int end = -1 )
	{
		// The end acts as a white pixel just past the row, so a run that reaches the right edge is
		// closed there.
		if( end >= 0 ) {
			White( end );
		}
		*next++ = RleTerminator;
		// Set before the release, so that the destructor does not release the line again if
		// ReleaseLine throws.
		closed = true;
		writer.CommitLine( y, next );
		writer.ReleaseLine( y );
	}

private:
	IRLEImageWriter& writer;
	const int y;
	CRleStroke* const first;
	CRleStroke* next;
	int start = -1;
	bool closed = false;
};

bool IsGray( const CRGBColor& pixel )
{
	return pixel.Blue == pixel.Red && pixel.Green == pixel.Red;
}

} // namespace

CImageColorityAdjuster::CImageColorityAdjuster( IImage* source ) : image( source )
{
	TWK_ASSERT( image != nullptr );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	width = info->GetWidth();
	height = info->GetHeight();
}

// Builds the black-white copy while scanning and keeps it only if the whole scan succeeds. An
// image that is already black-white returns at once and leaves adjusted alone; GetAdjustedImage
// then uses the image itself.
TImageColorType CImageColorityAdjuster::GetImageColority()
{
	const TImageColorType type = image->GetColorType();
	if( type == ICT_BlackWhite ) {
		return ICT_BlackWhite;
	}
	TWK_ASSERT( type == ICT_Gray || type == ICT_Color );
	const Twk::CPtr<IImage> copy = GetImageServices()->CreateBWMemoryImage( image->GetImageInfo().Ptr() );
	TImageColorType colority;
	{
		// The inner block ends the writer's life before the copy can be kept as the adjusted
		// image.
		const Twk::CPtr<IRLEImageWriter> writer = GetTypedImageWriter<CRleStroke>( copy.Ptr() );
		colority = type == ICT_Gray ? copyGrayToBlackWhite( *writer ) : copyRGBToBlackWhite( *writer );
	}
	if( colority == ICT_BlackWhite ) {
		adjusted = copy;
	}
	return colority;
}

TImageColorType CImageColorityAdjuster::copyGrayToBlackWhite( IRLEImageWriter& writer )
{
	const auto reader = GetTypedImageReader<CGrayColor>( image.Ptr() );
	for( int y = 0; y < height; y++ ) {
		CLineRuns runs( writer, y );
		bool gray = false;
		UseRow( *reader, y, [&]( const CGrayColor* row ) {
			for( int x = 0; x < width; x++ ) {
				// In gray images 255 is black and 0 is white, the reverse of the RGB scan below.
				if( row[x] == 255 ) {
					runs.Black( x );
				} else if( row[x] == 0 ) {
					runs.White( x );
				} else {
					gray = true;
					// This leaves only the lambda; the flag carries the result out to the row
					// loop.
					return;
				}
			}
		} );
		if( gray ) {
			runs.Close();
			return ICT_Gray;
		}
		runs.Close( width );
	}
	return ICT_BlackWhite;
}

// Works in two stages. While every pixel is pure black or white it writes the copy; after the
// first middle gray it only looks for colour, which ends the scan at once. With (128, 128, 128) in
// row 0 and (10, 20, 30) in row 5, copying stops in row 0, rows 1 to 4 are only tested, and row 5
// answers ICT_Color.
TImageColorType CImageColorityAdjuster::copyRGBToBlackWhite( IRLEImageWriter& writer )
{
	const auto reader = GetTypedImageReader<CRGBColor>( image.Ptr() );
	bool copying = true;
	for( int y = 0; y < height; y++ ) {
		bool color = false;
		if( copying ) {
			CLineRuns runs( writer, y );
			// Shared by both loops in the lambda, so the second resumes at the pixel where the
			// first broke off.
			int x = 0;
			UseRow( *reader, y, [&]( const CRGBColor* row ) {
				for( ; x < width; x++ ) {
					const CRGBColor pixel = row[x];
					if( !IsGray( pixel ) ) {
						color = true;
						return;
					}
					if( pixel.Red == 0 ) {
						runs.Black( x );
					} else if( pixel.Red == 255 ) {
						runs.White( x );
					} else {
						copying = false;
						break;
					}
				}
				// The copy ended inside the row: the rest only decides colour.
				for( ; x < width; x++ ) {
					if( !IsGray( row[x] ) ) {
						color = true;
						return;
					}
				}
			} );
			// The copy will be dropped in either case, so the line is closed without its open run.
			if( color || !copying ) {
				runs.Close();
			} else {
				runs.Close( width );
			}
		} else {
			UseRow( *reader, y, [&]( const CRGBColor* row ) {
				for( int x = 0; x < width; x++ ) {
					if( !IsGray( row[x] ) ) {
						color = true;
						return;
					}
				}
			} );
		}
		if( color ) {
			return ICT_Color;
		}
	}
	// No coloured pixel was met, so copying alone tells whether a middle gray was.
	return copying ? ICT_BlackWhite : ICT_Gray;
}

TImageColorType CImageColorityAdjuster::GetColorityInRegion( const IRegion* region )
{
	const Twk::CRect whole( 0, 0, width, height );
	if( region == nullptr || ( region->IsRectangle() && region->GetBoundingRect() == whole ) ) {
		return GetImageColority();
	}
	// The region scans index row[x] straight from the run bounds, so the region must lie inside
	// the image.
	TWK_ASSERT( whole.Contains( region->GetBoundingRect() ) );
	switch( image->GetColorType() ) {
		case ICT_BlackWhite:
			return ICT_BlackWhite;
		case ICT_Gray:
			return grayColorityInRegion( *region );
		case ICT_Color:
			return rgbColorityInRegion( *region );
	}
	Twk::GenerateInternalError( __FILE__, __LINE__, "unknown colour type" );
}

TImageColorType CImageColorityAdjuster::grayColorityInRegion( const IRegion& region )
{
	const Twk::CRect bounds = region.GetBoundingRect();
	// A region without pixels holds nothing that needs more than black-white.
	if( bounds.IsEmpty() ) {
		return ICT_BlackWhite;
	}
	const auto reader = GetTypedImageReader<CGrayColor>( image.Ptr() );
	for( int y = bounds.top; y < bounds.bottom; y++ ) {
		const CRleStroke* runs = region.GetRLELine( y );
		// A row the region does not touch is skipped before it is read from the image.
		if( IsTerminator( *runs ) ) {
			continue;
		}
		bool gray = false;
		UseRow( *reader, y, [&]( const CGrayColor* row ) {
			// The break below leaves only the inner loop; the test of gray here stops the
			// remaining runs.
			for( const CRleStroke* run = runs; !IsTerminator( *run ) && !gray; run++ ) {
				for( int x = run->Start; x < run->End; x++ ) {
					if( row[x] != 0 && row[x] != 255 ) {
						gray = true;
						break;
					}
				}
			}
		} );
		if( gray ) {
			return ICT_Gray;
		}
	}
	return ICT_BlackWhite;
}

// Unlike the gray scan, this one cannot stop at a middle gray, since a later pixel may still be
// coloured. It notes the gray and goes on.
TImageColorType CImageColorityAdjuster::rgbColorityInRegion( const IRegion& region )
{
	const Twk::CRect bounds = region.GetBoundingRect();
	if( bounds.IsEmpty() ) {
		return ICT_BlackWhite;
	}
	const auto reader = GetTypedImageReader<CRGBColor>( image.Ptr() );
	bool gray = false;
	for( int y = bounds.top; y < bounds.bottom; y++ ) {
		const CRleStroke* runs = region.GetRLELine( y );
		if( IsTerminator( *runs ) ) {
			continue;
		}
		bool color = false;
		UseRow( *reader, y, [&]( const CRGBColor* row ) {
			for( const CRleStroke* run = runs; !IsTerminator( *run ); run++ ) {
				for( int x = run->Start; x < run->End; x++ ) {
					if( !IsGray( row[x] ) ) {
						color = true;
						return;
					}
				}
				// The loop above has proved this run gray, so red stands for all three channels.
				// Once gray is set, this loop is skipped for all later runs and rows.
				for( int x = run->Start; x < run->End && !gray; x++ ) {
					gray = row[x].Red != 0 && row[x].Red != 255;
				}
			}
		} );
		if( color ) {
			return ICT_Color;
		}
	}
	return gray ? ICT_Gray : ICT_BlackWhite;
}

void CImageColorityAdjuster::GetAdjustedImage()
{
	// Scans the image on every call, even when adjusted is already set. For a gray or colour image
	// that proves black-white, the scan itself stores the copy.
	const TImageColorType colority = GetImageColority();
	if( adjusted != nullptr ) {
		return;
	}
	const TImageColorType type = image->GetColorType();
	// Also covers a black-white source, for which the scan stores nothing.
	if( type == colority ) {
		adjusted = image;
	} else if( type == ICT_Color && colority == ICT_Gray ) {
		adjusted = CreateTrivialRGBToGrayImage( image.Ptr() );
	} else {
		Twk::GenerateInternalError( __FILE__, __LINE__, "no adjusted image for this colority" );
	}
}

const Twk::CPtr<IImage>& CImageColorityAdjuster::AdjustedImage() const
{
	// Set by GetAdjustedImage, or already by GetImageColority when a gray or colour image proves
	// black-white.
	TWK_ASSERT( adjusted != nullptr );
	return adjusted;
}

} // namespace Image
