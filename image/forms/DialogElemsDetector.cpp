/*
 * Finds rectangular dialog elements in a colour image from the edges of their frames. Detect turns
 * the search rectangle into two images of neighbour differences, and FindEdgeSegments collects
 * runs of steady edge colour from them as horizontal and vertical segments. AssembleFrames joins
 * segments that meet at corners into rectangles, MergeFrames reduces overlapping ones, and
 * FilterByInteriorColor keeps those whose inside is textured or light. MarkArrangedElements
 * finally changes the kind of elements that meet like cells of a table. Up to the assembled
 * frames, coordinates are relative to the search rectangle; from merging on they are the image's
 * own.
 */
#include "image/forms/DialogElemsDetector.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Errors.h"
#include "framework/Factory.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace Image {

namespace {

// Created images: rows aligned as the image services' own.
constexpr int CreationFlags = 4;
// Corners and ends of segments meet within this Chebyshev distance.
constexpr int FrameNear = 2;
// Sides of one frame start and end within this of each other.
constexpr int SideSlack = 3;
// The look-ahead: the least bridged gap, the least length of the segment
// before it, and the longest segment it makes.
constexpr int LeastBridge = 3;
// Inclusive, while the limit on the bridged length below is exclusive: a piece of 9 may be
// bridged, a result of 45 is refused.
constexpr int LeastBridgedLength = 9;
constexpr int LongestBridgedSegment = 45;
// Frames of one element overlap by more than this share of the larger.
constexpr double MergedOverlap = 0.8;
// Interiors: deviations from this are texture, means above this are light.
constexpr int LeastTexture = 10;
// Exclusive, unlike the texture limit: a mean of 210 is not yet light, a deviation of 10 is
// already texture.
constexpr int LightLevel = 210;
// Corners of arranged elements meet within this Chebyshev distance.
constexpr int ArrangedNear = 5;
// The most samples the colour measures take.
constexpr int64_t MostSamples = 8421504;
// Columns gathered at once for their scans.
constexpr int ColumnBlock = 64;

bool Near( const Twk::CPoint& a, const Twk::CPoint& b, int distance )
{
	// The comparison is strict, so a distance of 2 allows an offset of one pixel on each axis, and
	// 5 allows four.
	return std::abs( a.x - b.x ) < distance && std::abs( a.y - b.y ) < distance;
}

int64_t Area( const Twk::CRect& r )
{
	// Widened before multiplying so that large rectangles don't overflow. Zero for an empty one
	// lets the area of an intersection serve directly as a measure of overlap.
	return r.IsEmpty() ? 0 : int64_t{ r.Width() } * r.Height();
}

Twk::CRect Bounds( IImage* image )
{
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	return Twk::CRect( 0, 0, info->GetWidth(), info->GetHeight() );
}

// (c - c' + 255) / 2 per channel.
CRGBColor Difference( const CRGBColor& c, const CRGBColor& previous )
{
	// Shifting by 255 and halving fits -255..255 into a byte. Equal values give 127, a rise from
	// 100 to 200 gives 177 and a fall from 200 to 100 gives 77. The halving also hides a fall by
	// one: 254 / 2 is 127 again.
	const auto half = []( uint8_t a, uint8_t b ) { return static_cast<uint8_t>( ( a - b + 255 ) / 2 ); };
	return CRGBColor{ half( c.Blue, previous.Blue ), half( c.Green, previous.Green ), half( c.Red, previous.Red ) };
}

// The differences along the rows of the whole image, written row by row into
// a memory copy of a neutral blank image.
Twk::CPtr<IImage> RowDifferences( IImage* source )
{
	const Twk::CPtr<IImageInfo> info = source->GetImageInfo();
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	const Twk::CPtr<IImageServices> services = GetImageServices();
	const Twk::CPtr<IImage> blank = services->CreateBlankRGBImage( width, height, info->GetHorizontalResolution(), CDialogElemsDetector::Neutral );
	const Twk::CPtr<IImage> result = services->CreateMemoryImage( blank.Ptr(), CreationFlags );
	const auto reader = GetRGBImageReader( source );
	const auto writer = GetRGBImageWriter( result.Ptr() );
	for( int y = 0; y < height; y++ ) {
		const CRGBColor* in = reader->GetLine( y );
		CRGBColor* out = writer->GetLineBuffer( y );
		// Column 0 has no left neighbour and keeps the neutral colour of the blank image. A
		// difference is stored at the later pixel, so an edge lies at the first pixel of the new
		// colour.
		for( int x = 1; x < width; x++ ) {
			out[x] = Difference( in[x], in[x - 1] );
		}
		writer->ReleaseLine( y );
		reader->ReleaseLine( y );
	}
	return result;
}

// Segments by their start points, for the searches around a point.
class CSegmentIndex {
public:
	// Sorted by start point and then by index. The index is a snapshot: segments appended to the
	// array afterwards are not found through it.
	explicit CSegmentIndex( const Twk::CArray<CEdgeSegment>& segments )
	{
		entries.reserve( segments.size() );
		for( size_t i = 0; i < segments.size(); i++ ) {
			entries.emplace_back( Key( segments[i].Start ), static_cast<int>( i ) );
		}
		std::sort( entries.begin(), entries.end() );
	}
	// Calls f with every segment index whose start lies within a Chebyshev
	// distance below 2 of the point.
	template<class F>
	void ForEachNear( const Twk::CPoint& point, F f ) const
	{
		for( int dy = 1 - FrameNear; dy < FrameNear; dy++ ) {
			for( int dx = 1 - FrameNear; dx < FrameNear; dx++ ) {
				const uint64_t key = Key( Twk::CPoint( point.x + dx, point.y + dy ) );
				// Paired with -1, the key sorts before every real entry with the same start, so
				// the loop meets all segments that share that point.
				auto it = std::lower_bound( entries.begin(), entries.end(), std::make_pair( key, -1 ) );
				for( ; it != entries.end() && it->first == key; ++it ) {
					f( it->second );
				}
			}
		}
	}

private:
	Twk::CArray<std::pair<uint64_t, int>> entries;

	// The row goes in the high half and the column in the low one. A neighbour at coordinate -1
	// wraps to a huge value, which matches no start, as segments start at zero or later.
	static uint64_t Key( const Twk::CPoint& p ) { return uint64_t{ static_cast<uint32_t>( p.y ) } << 32 | static_cast<uint32_t>( p.x ); }
};

// The samples of the colour measures: every step-th pixel of every step-th row.
template<class F>
int64_t ForEachSample( IImage* image, const Twk::CRect& rect, F f )
{
	TWK_ASSERT( image != nullptr && image->GetColorType() == ICT_Color );
	const Twk::CRect bounds = Bounds( image );
	TWK_ASSERT( bounds.Contains( rect ) );
	if( rect.IsEmpty() ) {
		return 0;
	}
	// A tiny image would allow no sample at all: at least one.
	const int64_t limit = std::max<int64_t>( 1, std::min( Area( bounds ) / 8, MostSamples ) );
	const int64_t area = Area( rect );
	// The step applies to both directions, so the samples fall with its square. With a limit of
	// 100000, a 300 x 300 rectangle is read in full, while 400 x 300 exceeds it and takes the
	// least step of 4, giving 100 x 75 samples.
	const int step = area <= limit ? 1 : static_cast<int>( std::max<int64_t>( 4, area / limit ) );
	const auto reader = GetRGBImageReader( image );
	int64_t samples = 0;
	for( int y = rect.top; y < rect.bottom; y += step ) {
		const CRGBColor* line = reader->GetLine( y );
		for( int x = rect.left; x < rect.right; x += step ) {
			f( line[x] );
			samples++;
		}
		reader->ReleaseLine( y );
	}
	return samples;
}

uint8_t Level( int64_t value )
{
	return static_cast<uint8_t>( std::clamp<int64_t>( value, 0, 255 ) );
}

} // namespace

CBlankImageColor GetMeanColor( IImage* image, const Twk::CRect& rect, const CBlankImageColor& defaultColor )
{
	int64_t red = 0;
	int64_t green = 0;
	int64_t blue = 0;
	const int64_t samples = ForEachSample( image, rect, [&]( const CRGBColor& c ) {
		red += c.Red;
		green += c.Green;
		blue += c.Blue;
	} );
	// Only an empty rectangle yields no samples, because the scan starts on its top left pixel;
	// this also guards the divisions below.
	if( samples == 0 ) {
		return defaultColor;
	}
	return BlankImageColorFromRgb( Level( red / samples ), Level( green / samples ), Level( blue / samples ) );
}

// The root of the mean squared distance from the given mean, per channel and rounded down. Pass
// the mean of the same rectangle: both functions then visit the same samples. Values half 100 and
// half 120 have the mean 110 and the deviation 10.
CBlankImageColor GetColorDeviation( IImage* image, const Twk::CRect& rect, const CBlankImageColor& mean, const CBlankImageColor& defaultColor )
{
	int64_t red = 0;
	int64_t green = 0;
	int64_t blue = 0;
	const auto square = []( int d ) { return int64_t{ d } * d; };
	const int64_t samples = ForEachSample( image, rect, [&]( const CRGBColor& c ) {
		red += square( c.Red - mean.Rgb.Red );
		green += square( c.Green - mean.Rgb.Green );
		blue += square( c.Blue - mean.Rgb.Blue );
	} );
	if( samples == 0 ) {
		return defaultColor;
	}
	const auto deviation = [samples]( int64_t sum ) { return Level( static_cast<int64_t>( std::sqrt( static_cast<double>( sum / samples ) ) ) ); };
	return BlankImageColorFromRgb( deviation( red ), deviation( green ), deviation( blue ) );
}

bool CDialogElemsDetector::IsNeutral( const CRGBColor& c ) const
{
	const int t = settings.NeutralTolerance;
	// 127 is what Difference gives for equal pixels. All three channels must be within the
	// tolerance, so a change in one channel alone is enough for an edge.
	return std::abs( c.Red - 127 ) <= t && std::abs( c.Green - 127 ) <= t && std::abs( c.Blue - 127 ) <= t;
}

bool CDialogElemsDetector::AreSimilar( const CRGBColor& a, const CRGBColor& b ) const
{
	const int t = settings.ColorTolerance;
	return std::abs( a.Red - b.Red ) <= t && std::abs( a.Green - b.Green ) <= t && std::abs( a.Blue - b.Blue ) <= t;
}

Twk::CPtr<IImage> CDialogElemsDetector::BuildDifferenceImage( IImage* image, const Twk::CRect& rect, bool vertical )
{
	TWK_ASSERT( image != nullptr && image->GetColorType() == ICT_Color );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	// RowDifferences passes a single resolution to the image it creates, so the two must agree.
	TWK_ASSERT( info->GetHorizontalResolution() == info->GetVerticalResolution() );
	TWK_ASSERT( !rect.IsEmpty() && Bounds( image ).Contains( rect ) );
	// Cutting comes before differencing, so the first column (or row, for vertical differences) of
	// the rectangle is neutral and a change exactly on its border gives no edge there.
	const Twk::CPtr<IImage> part = rect == Bounds( image ) ? Twk::CPtr<IImage>( image ) : CutRect( image, rect, nullptr );
	if( !vertical ) {
		return RowDifferences( part.Ptr() );
	}
	// Differences down the columns are those along the rows of the transposed image; the second
	// transposition restores the orientation, so the result has the rectangle's own width and
	// height.
	return Transposition( RowDifferences( Transposition( part.Ptr() ).Ptr() ).Ptr() );
}

// Walks one line of differences and reports runs of steady colour. A run goes on while the colour
// repeats or drifts within the tolerance, and ends at a sharper change or a return to near
// neutral. The ending position is reported as an exclusive end: an edge at 10 to 29 followed by
// neutral gives (10, 30). With lookAhead, a second, longer segment may be reported from the same
// start.
void CDialogElemsDetector::FindEdgeSegments( const CRGBColor* line, int length, bool lookAhead, const std::function<void( int, int )>& record ) const
{
	CRGBColor previous = Neutral;
	bool open = false;
	int start = 0;
	for( int p = 0; p < length; p++ ) {
		const CRGBColor current = line[p];
		if( current == previous ) {
			continue;
		}
		const bool neutral = IsNeutral( current );
		// The segment follows a slowly changing edge colour.
		if( !neutral && AreSimilar( current, previous ) ) {
			// Comparing with the latest colour rather than the first lets a gradient go on as one
			// segment, however far it drifts in total, as long as each change is small.
			previous = current;
			continue;
		}
		if( open ) {
			if( p - start > settings.MinSegmentLength ) {
				record( start, p );
			}
			// A strong edge broken by a few positions (a cursor, a focus mark)
			// is followed past the break.
			const int t = settings.NeutralTolerance;
			// Strong means that each channel is at least the tolerance away from 127; an edge
			// visible in only one or two channels is not bridged.
			if( lookAhead && std::abs( previous.Red - 127 ) >= t && std::abs( previous.Green - 127 ) >= t && std::abs( previous.Blue - 127 ) >= t ) {
				int last = -1;
				// Keeps the farthest match in the window, not the first, so the least bridge is
				// measured up to that match and not by the width of the break.
				for( int q = p; q < std::min( p + settings.LookAhead, length ); q++ ) {
					if( AreSimilar( line[q], previous ) ) {
						last = q;
					}
				}
				if( last >= 0 && last - p >= LeastBridge && p - start >= LeastBridgedLength ) {
					int end = length;
					for( int j = last + 1; j < length; j++ ) {
						if( !AreSimilar( line[j], line[j - 1] ) ) {
							end = j + 1;
							break;
						}
					}
					// The bridged segment is added to the piece before the break, which has been
					// recorded if long enough. The outer loop is not moved forward, so the piece
					// after the break is also scanned as a segment of its own.
					if( end - start > settings.MinSegmentLength && end - start < LongestBridgedSegment ) {
						record( start, end );
					}
				}
			}
		}
		open = !( current == Neutral );
		// The position that ends one segment may start the next, so two edge colours that touch
		// without neutral between them become separate segments.
		start = p;
		previous = current;
	}
}

// Builds frames from a top, a left and a bottom side; the right one may be missing. An exclusive
// end falls on the pixel where the next side starts: a box over columns 10 to 49 and rows 5 to 24
// has its top from (10, 5) to (50, 5) and its right side starting at (50, 5), which gives the
// frame (10, 5, 50, 25).
Twk::CArray<Twk::CRect> CDialogElemsDetector::AssembleFrames( const Twk::CArray<CEdgeSegment>& horizontal, Twk::CArray<CEdgeSegment>& vertical )
{
	const CSegmentIndex verticalStarts( vertical );
	const CSegmentIndex horizontalStarts( horizontal );
	struct CCorner {
		int Top;
		int Left;
		int Right = -1;
		int Bottom = -1;
	};
	// Top left corners: a horizontal and a vertical segment starting together.
	Twk::CArray<CCorner> corners;
	Twk::CArray<int> found;
	for( int h = 0; h < static_cast<int>( horizontal.size() ); h++ ) {
		found.clear();
		verticalStarts.ForEachNear( horizontal[static_cast<size_t>( h )].Start, [&]( int v ) { found.push_back( v ); } );
		// ForEachNear goes point by point around the start, so indices don't arrive in order;
		// sorting makes the order of the corners, and so of the frames, follow the scan.
		std::sort( found.begin(), found.end() );
		for( const int v : found ) {
			corners.push_back( CCorner{ h, v } );
		}
	}
	// The last right and bottom sides that start at the top's and the left's ends.
	for( CCorner& corner : corners ) {
		const CEdgeSegment& top = horizontal[static_cast<size_t>( corner.Top )];
		const CEdgeSegment& left = vertical[static_cast<size_t>( corner.Left )];
		verticalStarts.ForEachNear( top.End, [&]( int w ) {
			const CEdgeSegment& side = vertical[static_cast<size_t>( w )];
			// Requiring a higher index than the one held selects the last candidate whatever order
			// they are visited in. The new side must also match the left one at both ends within
			// two pixels, which rejects longer lines that merely pass the corner.
			if( w != corner.Left && w > corner.Right && std::abs( side.Start.y - left.Start.y ) < SideSlack &&
				std::abs( side.End.y - left.End.y ) < SideSlack ) {
				corner.Right = w;
			}
		} );
		horizontalStarts.ForEachNear( left.End, [&]( int g ) {
			const CEdgeSegment& side = horizontal[static_cast<size_t>( g )];
			if( g != corner.Top && g > corner.Bottom && std::abs( side.Start.x - top.Start.x ) < SideSlack &&
				std::abs( side.End.x - top.End.x ) < SideSlack ) {
				corner.Bottom = g;
			}
		} );
	}
	Twk::CArray<Twk::CRect> frames;
	for( const CCorner& corner : corners ) {
		if( corner.Bottom < 0 ) {
			continue;
		}
		const CEdgeSegment& top = horizontal[static_cast<size_t>( corner.Top )];
		const CEdgeSegment& bottom = horizontal[static_cast<size_t>( corner.Bottom )];
		Twk::CPoint rightEnd;
		if( corner.Right < 0 ) {
			// The right side was lost (a shadow, a gradient): the one the top
			// and the bottom imply.
			vertical.push_back( CEdgeSegment{ top.End, bottom.End } );
			rightEnd = bottom.End;
		} else {
			rightEnd = vertical[static_cast<size_t>( corner.Right )].End;
		}
		// Passes by construction for an implied right side. For a found one it checks that the
		// frame closes, since right and bottom were chosen independently.
		if( Near( bottom.End, rightEnd, FrameNear ) ) {
			// Halves round up: ends at 50 and 51 give 51.
			const auto middle = []( int a, int b ) { return ( a + b + 1 ) / 2; };
			frames.emplace_back( top.Start.x, top.Start.y, middle( bottom.End.x, rightEnd.x ), middle( bottom.End.y, rightEnd.y ) );
		}
	}
	return frames;
}

Twk::CArray<Twk::CRect> CDialogElemsDetector::MergeFrames( const Twk::CArray<Twk::CRect>& frames )
{
	// Frames of one element grow into their union; a frame within another
	// replaces it.
	Twk::CArray<Twk::CRect> merged;
	// Runs parallel to merged. Dropped entries stay in place and are skipped, so indices remain
	// valid during the loop.
	Twk::CArray<bool> dropped;
	for( const Twk::CRect& frame : frames ) {
		if( frame.IsEmpty() ) {
			continue;
		}
		const int64_t area = Area( frame );
		bool joined = false;
		for( size_t o = 0; o < merged.size(); o++ ) {
			if( dropped[o] ) {
				continue;
			}
			const int64_t other = Area( merged[o] );
			const int64_t common = Area( Twk::CRect::Intersection( frame, merged[o] ) );
			const Twk::CRect united = Twk::CRect::Union( frame, merged[o] );
			// Overlap is measured against the larger frame. For 100 x 20 and the same frame moved
			// right by 2, it is 1960 / 2000 = 0.98, and the entry becomes their 102 x 20 union.
			// The second condition leaves out frames that add nothing to the entry; they fall to
			// the branch below.
			if( static_cast<double>( common ) / static_cast<double>( std::max( area, other ) ) > MergedOverlap && Area( united ) != other ) {
				merged[o] = united;
				joined = true;
			} else if( common == area ) {
				dropped[o] = true;
			}
		}
		if( !joined ) {
			merged.push_back( frame );
			dropped.push_back( false );
		}
	}
	// Elements are wider than high and low.
	Twk::CArray<Twk::CRect> elements;
	for( size_t o = 0; o < merged.size(); o++ ) {
		if( !dropped[o] && merged[o].Width() >= merged[o].Height() && merged[o].Height() <= HighestElement ) {
			elements.push_back( merged[o] );
		}
	}
	// Of two with near top left corners the larger goes (the later of equal ones).
	Twk::CArray<bool> gone( elements.size(), false );
	for( size_t i = 0; i < elements.size(); i++ ) {
		if( gone[i] ) {
			continue;
		}
		for( size_t j = i + 1; j < elements.size(); j++ ) {
			if( gone[j] || !Near( elements[i].TopLeft(), elements[j].TopLeft(), FrameNear ) ) {
				continue;
			}
			// The scan continues after i itself is marked, so i can still remove later neighbours
			// that are no smaller than it.
			if( Area( elements[i] ) > Area( elements[j] ) ) {
				gone[i] = true;
			} else {
				gone[j] = true;
			}
		}
	}
	Twk::CArray<Twk::CRect> result;
	for( size_t i = 0; i < elements.size(); i++ ) {
		if( !gone[i] ) {
			result.push_back( elements[i] );
		}
	}
	return result;
}

Twk::CArray<Twk::CRect> CDialogElemsDetector::FilterByInteriorColor( IImage* image, const Twk::CArray<Twk::CRect>& frames )
{
	Twk::CArray<Twk::CRect> kept;
	for( const Twk::CRect& frame : frames ) {
		Twk::CRect interior = frame;
		// Keeps the border's own pixels out of the colour measures.
		interior.Inflate( -InteriorMargin, -InteriorMargin );
		if( interior.IsEmpty() ) {
			// Shrinking a small frame can turn its sides around; a plain empty rectangle takes its
			// place. Both measures then return black, which is neither textured nor light, so such
			// a frame is discarded.
			interior = Twk::CRect();
		}
		const CBlankImageColor mean = GetMeanColor( image, interior, BlackBlankImageColor );
		const CBlankImageColor deviation = GetColorDeviation( image, interior, mean, BlackBlankImageColor );
		const CRGBColor& s = deviation.Rgb;
		const CRGBColor& m = mean.Rgb;
		// Texture needs all three channels, lightness below only one. A flat (255, 250, 200) is
		// kept by its red channel, a flat gray of 180 is discarded.
		const bool textured = s.Red >= LeastTexture && s.Green >= LeastTexture && s.Blue >= LeastTexture;
		// Not textured: kept when flat and light.
		const bool light = m.Red > LightLevel || m.Green > LightLevel || m.Blue > LightLevel;
		if( textured || light ) {
			kept.push_back( frame );
		}
	}
	return kept;
}

// Looks at what meets the bottom left corner of each element: a neighbour to the left, one below
// and one diagonally below left. The one below and at least one of the others must be present, so
// a plain row or a plain stack is not marked. With (100, 20, 200, 40), the elements (100, 40, 200,
// 60) and (0, 20, 100, 40) meet at (100, 40), and all three get kind 2.
void CDialogElemsDetector::MarkArrangedElements( Twk::CArray<CDialogElement>& elements )
{
	const auto bottomLeft = []( const Twk::CRect& r ) { return Twk::CPoint( r.left, r.bottom ); };
	const auto bottomRight = []( const Twk::CRect& r ) { return Twk::CPoint( r.right, r.bottom ); };
	const auto topRight = []( const Twk::CRect& r ) { return Twk::CPoint( r.right, r.top ); };
	Twk::CArray<bool> marked( elements.size(), false );
	for( size_t i = 0; i < elements.size(); i++ ) {
		const Twk::CPoint corner = bottomLeft( elements[i].Rect );
		int left = -1;
		int below = -1;
		int belowLeft = -1;
		for( size_t j = 0; j < elements.size(); j++ ) {
			if( j == i ) {
				continue;
			}
			const Twk::CRect& other = elements[j].Rect;
			// Each other element fills at most one role, and a later one replaces an earlier one
			// in the same role.
			if( Near( corner, bottomRight( other ), ArrangedNear ) ) {
				left = static_cast<int>( j );
			} else if( Near( corner, other.TopLeft(), ArrangedNear ) ) {
				below = static_cast<int>( j );
			} else if( Near( corner, topRight( other ), ArrangedNear ) ) {
				belowLeft = static_cast<int>( j );
			}
		}
		if( below >= 0 && ( left >= 0 || belowLeft >= 0 ) ) {
			for( const int k : { static_cast<int>( i ), below, left, belowLeft } ) {
				if( k >= 0 ) {
					marked[static_cast<size_t>( k )] = true;
				}
			}
		}
	}
	for( size_t i = 0; i < elements.size(); i++ ) {
		if( marked[i] ) {
			elements[i].Kind = 2;
		}
	}
}

void CDialogElemsDetector::Detect( IImage* image, const Twk::CRect& searchRect, Twk::CArray<CDialogElement>& elements )
{
	TWK_ASSERT( image != nullptr && image->GetColorType() == ICT_Color );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	TWK_ASSERT( info->GetHorizontalResolution() == info->GetVerticalResolution() );
	TWK_ASSERT( Bounds( image ).Contains( searchRect ) );
	// Cleared before the early return, so an empty search rectangle leaves no earlier results
	// behind.
	elements.clear();
	if( searchRect.IsEmpty() ) {
		return;
	}
	const int width = searchRect.Width();
	const int height = searchRect.Height();
	const Twk::CPtr<IImage> across = BuildDifferenceImage( image, searchRect, false );
	const Twk::CPtr<IImage> down = BuildDifferenceImage( image, searchRect, true );
	// Horizontal edges along the rows of the vertical differences.
	Twk::CArray<CEdgeSegment> horizontal;
	{
		const auto reader = GetRGBImageReader( down.Ptr() );
		for( int y = 0; y < height; y++ ) {
			// Row by row, so horizontal segments are ordered from top to bottom. Only the vertical
			// edges are scanned with look-ahead.
			FindEdgeSegments( reader->GetLine( y ), width, false,
				[&]( int start, int end ) { horizontal.push_back( CEdgeSegment{ Twk::CPoint( start, y ), Twk::CPoint( end, y ) } ); } );
			reader->ReleaseLine( y );
		}
	}
	// Vertical edges down the columns of the horizontal differences, a block
	// of columns gathered at once.
	Twk::CArray<CEdgeSegment> vertical;
	{
		const auto reader = GetRGBImageReader( across.Ptr() );
		// FindEdgeSegments needs contiguous input, so every column of the block is copied into its
		// own run of height entries: with height 200, column 3 of the block starts at entry 600.
		Twk::CArray<CRGBColor> columns( static_cast<size_t>( ColumnBlock ) * static_cast<size_t>( height ) );
		for( int x0 = 0; x0 < width; x0 += ColumnBlock ) {
			// The last block may be narrower; the entries past count still hold older columns and
			// are not scanned.
			const int count = std::min( ColumnBlock, width - x0 );
			for( int y = 0; y < height; y++ ) {
				const CRGBColor* line = reader->GetLine( y ) + x0;
				for( int k = 0; k < count; k++ ) {
					columns[static_cast<size_t>( k ) * static_cast<size_t>( height ) + static_cast<size_t>( y )] = line[k];
				}
				reader->ReleaseLine( y );
			}
			for( int k = 0; k < count; k++ ) {
				const int x = x0 + k;
				FindEdgeSegments( columns.data() + static_cast<size_t>( k ) * static_cast<size_t>( height ), height, true,
					[&]( int start, int end ) { vertical.push_back( CEdgeSegment{ Twk::CPoint( x, start ), Twk::CPoint( x, end ) } ); } );
			}
		}
	}
	Twk::CArray<Twk::CRect> frames = AssembleFrames( horizontal, vertical );
	for( Twk::CRect& frame : frames ) {
		// Must come before the filter, which samples the whole image and not the cut part.
		frame.Offset( searchRect.left, searchRect.top );
	}
	for( const Twk::CRect& rect : FilterByInteriorColor( image, MergeFrames( frames ) ) ) {
		elements.push_back( CDialogElement{ rect, 1 } );
	}
	// Comes last because it compares the surviving elements with each other; a discarded frame
	// must not count as a neighbour.
	MarkArrangedElements( elements );
}

TWK_REGISTER_CLASS( CDialogElemsDetector, u"Image.DialogElemsDetector" );

} // namespace Image
