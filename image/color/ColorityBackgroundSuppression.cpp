// The background suppression of the colority layers split: the white areas of
// a fast binarization, built from runs line by line with join links folded
// once a line, the colours of the big ones, and the weakening of background
// pixels of those colours in the colority map.
#include "image/color/ColorityLayersSplitter.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/toolkit/ImageRows.h"
#include "image/transform/Algorithm.h"
#include "image/transform/GrayConnectedComponents.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Errors.h"

#include <algorithm>

namespace Image {

namespace {

using CWhiteConnectedArea = CColorityLayersSplitter::CWhiteConnectedArea;
using CWhiteStroke = CColorityLayersSplitter::CWhiteStroke;

// Finds large white areas that carry a tint and lowers the colority of pixels close to that tint.
// SuppressBackground drives the steps: binarize, collect white runs into connected areas, average
// the coloured pixels of the big areas, then weaken matching pixels in a copy of the map. The
// stroke array links the steps: it holds the runs of every line in order, one terminator per line,
// and each run points into the area container, which therefore has to outlive any use of those
// pointers. Joined areas stay in the container, marked as removed, and the runs are redirected to
// the survivor.
constexpr int ColoredLevel = CColorityConnectivityChecker::ObjectLevel;

// The end of the area's join chain, every area on the way pointed at it.
CWhiteConnectedArea* FinalArea( CWhiteConnectedArea* area )
{
	CWhiteConnectedArea* final = area;
	while( final->MergedInto != nullptr ) {
		final = final->MergedInto;
	}
	// Shortens the chain for later lookups. With A to B to C, A is pointed at C; B already points
	// at C, so the loop stops there.
	while( area->MergedInto != nullptr && area->MergedInto != final ) {
		CWhiteConnectedArea* next = area->MergedInto;
		area->MergedInto = final;
		area = next;
	}
	return final;
}

void AddRun( CWhiteConnectedArea& area, int start, int end, int y )
{
	area.PixelCount += end - start;
	area.Rect.left = std::min( area.Rect.left, start );
	area.Rect.top = std::min( area.Rect.top, y );
	area.Rect.right = std::max( area.Rect.right, end );
	area.Rect.bottom = std::max( area.Rect.bottom, y + 1 );
}

void Fold( CWhiteConnectedArea& area, CWhiteConnectedArea& into )
{
	into.PixelCount += area.PixelCount;
	into.Rect.left = std::min( into.Rect.left, area.Rect.left );
	into.Rect.top = std::min( into.Rect.top, area.Rect.top );
	into.Rect.right = std::max( into.Rect.right, area.Rect.right );
	into.Rect.bottom = std::max( into.Rect.bottom, area.Rect.bottom );
	into.IsBig = into.IsBig || area.IsBig;
	into.RedSum += area.RedSum;
	into.GreenSum += area.GreenSum;
	into.BlueSum += area.BlueSum;
	into.ColoredCount += area.ColoredCount;
	// The mark keeps the area from being folded twice when several runs of a line belong to it,
	// which would double its counts.
	area.Removed = true;
}

bool IsColored( CGrayColor colority )
{
	return colority >= ColoredLevel;
}

// Calls visit( y, record ) for every white run of every line, in order.
template<class TVisit>
void ForEachRun( const Twk::CArray<CWhiteStroke>& strokes, int height, TVisit&& visit )
{
	// The index carries on from line to line, so a line without runs must still have its
	// terminator, or all later runs would be reported too high.
	size_t i = 0;
	for( int y = 0; y < height; y++ ) {
		for( ; i < strokes.size() && !IsTerminator( strokes[i].Stroke ); i++ ) {
			visit( y, strokes[i] );
		}
		i++;
	}
}

} // namespace

void CColorityLayersSplitter::FindWhiteConnectedAreas( IImage* blackWhiteImage, CWhiteConnectedAreas& areas, Twk::CArray<CWhiteStroke>& strokes )
{
	TWK_ASSERT( blackWhiteImage != nullptr && blackWhiteImage->GetColorType() == ICT_BlackWhite );
	// The reader yields the runs of one colour only; inverting first makes the white pixels the
	// ones that come as runs.
	const Twk::CPtr<IImage> inverted = InvertImage( blackWhiteImage, nullptr, nullptr );
	const auto reader = GetTypedImageReader<CRleStroke>( inverted.Ptr() );
	const int height = inverted->GetImageInfo()->GetHeight();
	CWhiteConnectedAreas found;
	Twk::CArray<CWhiteStroke> records;
	size_t previousBegin = 0;
	size_t previousEnd = 0;
	for( int y = 0; y < height; y++ ) {
		const size_t currentBegin = records.size();
		bool joined = false;
		UseRow( *reader, y, [&]( const CRleStroke* run ) {
			// Runs come from left to right, so p only moves forward within a line. The inner scan
			// uses its own index q because one run above can touch several runs below.
			size_t p = previousBegin;
			for( ; !IsTerminator( *run ); run++ ) {
				const int start = run->Start;
				const int end = run->End;
				// Runs of the line above that touch [start, end), corners included.
				while( p < previousEnd && records[p].Stroke.End < start ) {
					p++;
				}
				CWhiteConnectedArea* area = nullptr;
				// Equality counts as touching at both ends: [2, 5) above and [5, 8) below meet
				// only at a corner and still belong to one area.
				for( size_t q = p; q < previousEnd && records[q].Stroke.Start <= end; q++ ) {
					// An earlier run of this same line may already have joined the area, so the
					// record's pointer has to be followed to its end before it is compared or
					// linked. Linking only chain ends also keeps the links free of cycles.
					CWhiteConnectedArea* final = FinalArea( records[q].Area );
					if( area == nullptr ) {
						area = final;
					} else if( final != area ) {
						final->MergedInto = area;
						joined = true;
					}
				}
				if( area == nullptr ) {
					// Records keep raw pointers to the elements, so the container must not move
					// them when it grows or is swapped.
					area = &found.emplace_back();
				}
				AddRun( *area, start, end, y );
				records.push_back( CWhiteStroke{ *run, area } );
			}
		} );
		// Taken before the terminator is added, so the scan of the next line never meets the
		// record whose area is null.
		const size_t currentEnd = records.size();
		records.push_back( CWhiteStroke{ RleTerminator, nullptr } );
		if( joined ) {
			// Leaves each record of this line pointing at a chain end, which the next line relies
			// on when it folds.
			for( size_t i = currentBegin; i < currentEnd; i++ ) {
				records[i].Area = FinalArea( records[i].Area );
			}
			// Areas joined on this line are all reachable from runs of the line above, so checking
			// those is enough. Example: [0, 3) and [5, 8) above, [2, 6) below. The first area
			// grows to 7 pixels, the second is linked to it, and the fold adds its 3 to make 10.
			for( size_t i = previousBegin; i < previousEnd; i++ ) {
				CWhiteConnectedArea* area = records[i].Area;
				if( area->MergedInto != nullptr && !area->Removed ) {
					Fold( *area, *FinalArea( area ) );
				}
			}
		}
		previousBegin = currentBegin;
		previousEnd = currentEnd;
	}
	// Records of older lines can still point at areas that were joined further down, as in a U
	// shape, so all are resolved once more at the end.
	for( CWhiteStroke& record : records ) {
		if( record.Area != nullptr ) {
			record.Area = FinalArea( record.Area );
		}
	}
	areas.swap( found );
	strokes.swap( records );
}

void CColorityLayersSplitter::FindBackgroundColors( CWhiteConnectedAreas& areas, const Twk::CArray<CWhiteStroke>& strokes, IImage* source,
	IImage* colorityMap, Twk::CArray<CRGBColor>& colors )
{
	const Twk::CPtr<IImageInfo> info = source->GetImageInfo();
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	const int64_t pageArea = int64_t{ width } * height;
	bool anyBig = false;
	for( CWhiteConnectedArea& area : areas ) {
		// Big means at least a quarter of the page: 2500 pixels on a page of 100 by 100. The
		// 64-bit factors keep the products from overflowing on large pages.
		area.IsBig = !area.Removed && 4 * int64_t{ area.PixelCount } >= pageArea;
		anyBig = anyBig || area.IsBig;
	}
	if( !anyBig ) {
		return;
	}
	const auto sourceReader = GetRGBImageReader( source );
	const auto colorityReader = GetTypedImageReader<CGrayColor>( colorityMap );
	int lockedRow = -1;
	const CRGBColor* pixels = nullptr;
	const CGrayColor* colority = nullptr;
	const auto releaseRow = [&] {
		if( lockedRow >= 0 ) {
			sourceReader->ReleaseLine( lockedRow );
			colorityReader->ReleaseLine( lockedRow );
			lockedRow = -1;
		}
	};
	try {
		ForEachRun( strokes, height, [&]( int y, const CWhiteStroke& record ) {
			CWhiteConnectedArea& area = *record.Area;
			if( !area.IsBig ) {
				return;
			}
			// Rows are fetched only when a run of a big area needs them, and the pair stays locked
			// for further runs of the same line.
			if( lockedRow != y ) {
				releaseRow();
				pixels = sourceReader->GetLine( y );
				try {
					colority = colorityReader->GetLine( y );
				} catch( ... ) {
					// lockedRow is still -1 here, so the outer handler would not release the
					// source line; it has to be given back at this point.
					sourceReader->ReleaseLine( y );
					throw;
				}
				lockedRow = y;
			}
			for( int x = record.Stroke.Start; x < record.Stroke.End; x++ ) {
				if( IsColored( colority[x] ) ) {
					area.RedSum += pixels[x].Red;
					area.GreenSum += pixels[x].Green;
					area.BlueSum += pixels[x].Blue;
					area.ColoredCount++;
				}
			}
		} );
	} catch( ... ) {
		releaseRow();
		throw;
	}
	releaseRow();
	for( CWhiteConnectedArea& area : areas ) {
		// At least a tenth of the area must be coloured, for example 500 of 5000 pixels; plain
		// white paper adds no colour. A big area has pixels, so passing the test also means that
		// ColoredCount is not zero in the divisions below.
		if( area.IsBig && 10 * area.ColoredCount >= area.PixelCount ) {
			area.MeanColor = CRGBColor{ static_cast<uint8_t>( area.BlueSum / area.ColoredCount ),
				static_cast<uint8_t>( area.GreenSum / area.ColoredCount ), static_cast<uint8_t>( area.RedSum / area.ColoredCount ) };
			colors.push_back( area.MeanColor );
		}
	}
}

Twk::CPtr<IImage> CColorityLayersSplitter::SuppressBackgroundColors( IImage* colorityMap, const Twk::CArray<CWhiteStroke>& strokes,
	IImage* source, const Twk::CArray<CRGBColor>& colors )
{
	const Twk::CPtr<IImageInfo> info = colorityMap->GetImageInfo();
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	const Twk::CPtr<IImage> result = GetImageServices()->CreateGrayMemoryImage( info.Ptr(), 4 );
	const auto writer = GetGrayImageWriter( result.Ptr() );
	const auto colorityReader = GetTypedImageReader<CGrayColor>( colorityMap );
	const auto sourceReader = GetRGBImageReader( source );
	size_t i = 0;
	for( int y = 0; y < height; y++ ) {
		UseRow( *colorityReader, y, [&]( const CGrayColor* colority ) {
			UseRow( *sourceReader, y, [&]( const CRGBColor* pixels ) {
				FillRow( *writer, y, [&]( CGrayColor* out ) {
					std::copy( colority, colority + width, out );
					// Runs of all areas are tested, not just those of the big ones. The index
					// advances inside the row callback, so each row has to be processed exactly
					// once and in order.
					for( ; i < strokes.size() && !IsTerminator( strokes[i].Stroke ); i++ ) {
						for( int x = strokes[i].Stroke.Start; x < strokes[i].Stroke.End; x++ ) {
							if( !IsColored( colority[x] ) ) {
								continue;
							}
							const CRGBColor& pixel = pixels[x];
							for( const CRGBColor& color : colors ) {
								const int red = pixel.Red - color.Red;
								const int green = pixel.Green - color.Green;
								const int blue = pixel.Blue - color.Blue;
								// Compares squared distances, so the limit is a distance of 50.
								// Differences of 30, 30 and 20 give 2200 and match; 30, 30 and 30
								// give 2700 and do not.
								if( red * red + green * green + blue * blue < 2500 ) {
									out[x] = static_cast<CGrayColor>( out[x] / 10 );
									// Stops at the first match, so a pixel near two background
									// colours is divided by ten once: 200 becomes 20, not 2.
									break;
								}
							}
						}
					}
					i++;
				} );
			} );
		} );
	}
	return result;
}

Twk::CPtr<IImage> CColorityLayersSplitter::SuppressBackground( IImage* source, IImage* colorityMap )
{
	const Twk::CPtr<IAlgorithm> binarizer = CreateAlgorithm( u"Image.FastBinarizer", nullptr );
	const Twk::CPtr<IImage> binarized = ApplyAlgorithm( source, binarizer.Ptr(), nullptr );
	CWhiteConnectedAreas areas;
	Twk::CArray<CWhiteStroke> strokes;
	FindWhiteConnectedAreas( binarized.Ptr(), areas, strokes );
	Twk::CArray<CRGBColor> colors;
	FindBackgroundColors( areas, strokes, source, colorityMap, colors );
	if( colors.empty() ) {
		// Without a background colour the caller gets the input map itself, not a copy.
		return colorityMap;
	}
	return SuppressBackgroundColors( colorityMap, strokes, source, colors );
}

} // namespace Image
