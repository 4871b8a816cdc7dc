/*
 * Finds lines of strong brightness change and hands them out as curves. Prepare turns the image
 * into gradients, seeds sorted by strength and the builder's level; FindLines then lets the
 * builder grow lines from usable seeds, trims and tests them, and converts the survivors. The
 * arrays seeds and seedMask are parallel and seedRows holds indexes into them, so the seed order
 * must stay fixed until the next Prepare. Accepting a line masks the seeds around it, which makes
 * the result depend on that order. The steps that change this shared state lock stepSection.
 */
#include "image/lines/LineFinderNew.h"

#include "image/lines/ImageCurve.h"
#include "image/lines/LineFinderNewParams.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/module/Image.h"
#include "image/regions/RegionImpl.h"
#include "image/toolkit/OrientedGradientCalculator.h"

#include "framework/Factory.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace Image {

TWK_REGISTER_CLASS( CLineFinderNew, u"Image.LineFinderNew" );

namespace {

// Gray, because CSegmentsLineBuilder::Init asserts that type for both component images.
Twk::CPtr<IImage> CreateGradientImage( const IImageInfo* info )
{
	return GetImagesCreator()->CreateHeapRasterImage( nullptr, ICT_Gray, info, true );
}

// Trims the leading points of a segment (or, backwards, the trailing ones)
// whose running weight stays at most its mean weight rounded up; answers
// whether points remain.
bool TrimSegment( CImageSegment& segment, bool fromStart )
{
	const Twk::CArray<CCurvePoint>& points = segment.Points();
	// With a mean of 3.2 the threshold is 4: leading weights 1, 2, 5 give sums 1, 3, 8, so two
	// points go and the third stays. A segment of one point does not exceed its own mean and
	// vanishes.
	const double threshold = std::ceil( segment.MeanWeight() );
	const size_t count = points.size();
	size_t dropped = 0;
	double sum = 0;
	while( dropped < count ) {
		sum += points[fromStart ? dropped : count - 1 - dropped].Weight;
		if( sum > threshold ) {
			break;
		}
		dropped++;
	}
	// Also reached by an empty segment. The points are left as they were; TrimLineEnds deletes the
	// segment.
	if( dropped == count ) {
		return false;
	}
	if( dropped > 0 ) {
		Twk::CArray<CCurvePoint> kept = fromStart ? Twk::CArray<CCurvePoint>( points.begin() + static_cast<ptrdiff_t>( dropped ), points.end() )
												  : Twk::CArray<CCurvePoint>( points.begin(), points.end() - static_cast<ptrdiff_t>( dropped ) );
		segment.SetPoints( std::move( kept ) );
	}
	return true;
}

// Needs a line with segments; the callers test IsEmpty first.
const Twk::CPoint& FirstPointOf( const CSegmentsLine& line )
{
	return line.Head()->FirstPoint();
}

const Twk::CPoint& LastPointOf( const CSegmentsLine& line )
{
	return line.Tail()->LastPoint();
}

} // namespace

CLineFinderNew::CLineFinderNew()
{
	const Twk::CPtr<CLineFinderNewParams> defaults = new CLineFinderNewParams;
	SetParams( defaults.Ptr() );
}

// Copies the values, so later changes to the parameter object need another call. The line tests
// and the builder's growth limits act from the next search; the maxima radius, seed threshold,
// step length and histogram settings wait for the next Prepare.
void CLineFinderNew::SetParams( ILineFinderNewParams* params )
{
	const Twk::CCriticalSectionLock step( stepSection );
	if( params == nullptr ) {
		TWK_INTERNAL_ERROR( "no line-finder parameters" );
	}
	maximaFinder.Nx = params->GetMaximaRadius();
	maximaFinder.Ny = params->GetMaximaRadius();
	seedStrengthThreshold = params->GetSeedStrengthThreshold();
	minLinePointCount = params->GetMinLinePointCount();
	minLineMeanWeight = params->GetMinLineMeanWeight();
	surroundingWidth = params->GetSurroundingWidth();
	excludeFoundLines = params->GetExcludeFoundLines();
	// Used by PassesSlope on a line's two ends; the same value goes to the builder below, which
	// passes it to the level as its slope limit.
	maxSlope = params->GetMaxSlope();
	builder.StepLength = params->GetStepLength();
	builder.SlopeLimit = params->GetMaxSlope();
	builder.SeedWeight = params->GetMinSeedSegmentWeight();
	builder.ExtensionWeight = params->GetMinExtensionWeight();
	builder.ExtensionRatio = params->GetExtensionWeightRatio();
	builder.EndSegmentsAngle = params->GetMaxEndSegmentsAngle();
	builder.CandidateFactor = params->GetCandidateWeightFactor();
	builder.HistogramThreshold = params->GetHistogramGradientThreshold();
	builder.BinCount = params->GetDirectionBinCount();
	builder.DominantPercent = params->GetDominantBinPercent();
	// FindNextSegment takes radians: 15 degrees become about 0.262. EndSegmentsAngle stays in
	// degrees, the unit AngleBetween returns.
	builder.ExtensionTolerance = params->GetExtensionAngleTolerance() * std::numbers::pi / 180;
}

void CLineFinderNew::Prepare( IImage* image, const TLineOrientation& newOrientation, IRegion* region )
{
	const Twk::CCriticalSectionLock step( stepSection );
	TWK_ASSERT( image != nullptr );
	const TImageColorType colorType = image->GetColorType();
	TWK_ASSERT( colorType == ICT_Gray || colorType == ICT_Color );
	// Cleared until the last step is done, so that a Prepare that fails midway leaves FindLines
	// refusing to run on half-built data.
	prepared = false;
	orientation = newOrientation;
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	Twk::CPtr<IImage> horizontal = CreateGradientImage( info.Ptr() );
	Twk::CPtr<IImage> vertical = CreateGradientImage( info.Ptr() );
	Twk::CPtr<IImage> magnitude = CreateGradientImage( info.Ptr() );
	COrientedGradientCalculator().Calculate( image, horizontal.Ptr(), vertical.Ptr(), magnitude.Ptr() );

	seeds.clear();
	seedMask.clear();
	maximaFinder.FindMaxima( magnitude.Ptr(), seeds );
	// The magnitude serves the search for maxima alone; growing works on the two components.
	magnitude.Release();
	// Strongest first; equal strengths by row, then column.
	std::sort( seeds.begin(), seeds.end(), []( const CLocalMaximum& a, const CLocalMaximum& b ) {
		if( a.Value != b.Value ) {
			return a.Value > b.Value;
		}
		return a.Y != b.Y ? a.Y < b.Y : a.X < b.X;
	} );
	// Built after the sort, as entry i belongs to seeds[i]. 1 means usable, 0 spent or forbidden.
	seedMask.assign( seeds.size(), 1 );
	for( size_t i = 0; i < seeds.size(); i++ ) {
		// Strictly above: with a threshold of 2 the weakest usable seed has strength 3.
		if( seeds[i].Value <= seedStrengthThreshold ) {
			seedMask[i] = 0;
		}
	}
	if( region != nullptr ) {
		MaskSeeds( *region, false );
	}
	// Seeds by row, each row by column, for the masking of surroundings.
	seedRows.assign( static_cast<size_t>( info->GetHeight() ), {} );
	for( size_t i = 0; i < seeds.size(); i++ ) {
		seedRows[static_cast<size_t>( seeds[i].Y )].push_back( static_cast<int32_t>( i ) );
	}
	for( Twk::CArray<int32_t>& row : seedRows ) {
		// Indexes arrive here in order of strength; MaskSurroundingSeeds needs them by column for
		// its binary search.
		std::sort( row.begin(), row.end(), [this]( int32_t a, int32_t b ) { return seeds[static_cast<size_t>( a )].X < seeds[static_cast<size_t>( b )].X; } );
	}

	builder.Init( horizontal.Ptr(), vertical.Ptr(), orientation );
	// Masking the seeds stops lines from starting outside the region; the level must be restricted
	// too, or a line started inside could grow out of it.
	if( region != nullptr ) {
		builder.Level().RestrictToRegion( region );
	}
	prepared = true;
}

// Entries are only cleared here, not set again, so successive calls add up: after two restrictions
// the usable seeds are those inside both regions.
void CLineFinderNew::MaskSeeds( const IRegion& region, bool inside )
{
	TWK_ASSERT( seeds.size() == seedMask.size() );
	for( size_t i = 0; i < seeds.size(); i++ ) {
		if( region.ContainsPoint( Twk::CPoint( seeds[i].X, seeds[i].Y ) ) == inside ) {
			seedMask[i] = 0;
		}
	}
}

// Does the work of MaskSeeds( region, true ) but visits just the rows and columns of the bounding
// rectangle, because it runs once for every accepted line.
void CLineFinderNew::MaskSurroundingSeeds( const IRegion& region )
{
	const Twk::CRect rect = region.GetBoundingRect();
	// A band may reach past the image: a horizontal line in row 0 with width 1 has top -1 and,
	// bottom being exclusive, bottom 2, so rows 0 and 1 are visited.
	const int top = std::max( rect.top, 0 );
	const int bottom = std::min<int64_t>( rect.bottom, static_cast<int64_t>( seedRows.size() ) );
	for( int y = top; y < bottom; y++ ) {
		const Twk::CArray<int32_t>& row = seedRows[static_cast<size_t>( y )];
		auto seed = std::lower_bound( row.begin(), row.end(), rect.left,
			[this]( int32_t index, int x ) { return seeds[static_cast<size_t>( index )].X < x; } );
		for( ; seed != row.end() && seeds[static_cast<size_t>( *seed )].X < rect.right; ++seed ) {
			const CLocalMaximum& maximum = seeds[static_cast<size_t>( *seed )];
			if( seedMask[static_cast<size_t>( *seed )] != 0 && region.ContainsPoint( Twk::CPoint( maximum.X, maximum.Y ) ) ) {
				seedMask[static_cast<size_t>( *seed )] = 0;
			}
		}
	}
}

void CLineFinderNew::ExcludeRegion( IRegion* region )
{
	const Twk::CCriticalSectionLock step( stepSection );
	if( !prepared ) {
		TWK_INTERNAL_ERROR( "the line finder is not prepared" );
	}
	TWK_ASSERT( region != nullptr );
	// Both steps are needed: the level keeps growing lines off these pixels, the mask keeps new
	// ones from starting there.
	builder.Level().ExcludeRegion( region );
	MaskSeeds( *region, true );
}

void CLineFinderNew::RestrictToRegion( IRegion* region )
{
	const Twk::CCriticalSectionLock step( stepSection );
	if( !prepared ) {
		TWK_INTERNAL_ERROR( "the line finder is not prepared" );
	}
	TWK_ASSERT( region != nullptr );
	builder.Level().RestrictToRegion( region );
	MaskSeeds( *region, false );
}

// The smaller extent must stay strictly below maxSlope times the larger. With 0.2 and extents 100
// and 19 the line passes (20 > 19), with 100 and 20 it fails; at 1.0 an exact diagonal fails.
// Coinciding ends have no direction and fail as well.
bool CLineFinderNew::PassesSlope( const Twk::CPoint& first, const Twk::CPoint& last ) const
{
	if( first == last ) {
		return false;
	}
	const int64_t dx = std::abs( int64_t{ first.x } - last.x );
	const int64_t dy = std::abs( int64_t{ first.y } - last.y );
	if( ( orientation == LO_Horizontal && dx <= dy ) || ( orientation == LO_Vertical && dy <= dx ) ) {
		return false;
	}
	return static_cast<double>( std::max( dx, dy ) ) * maxSlope > static_cast<double>( std::min( dx, dy ) );
}

void CLineFinderNew::TrimLineEnds( CSegmentsLine* line )
{
	TWK_ASSERT( line != nullptr );
	if( line->IsEmpty() ) {
		return;
	}
	// Deleting a segment also takes it out of the line, which the IsEmpty test below relies on.
	// The segment that then becomes the head is not trimmed at its start.
	CImageSegment* head = line->Head();
	if( TrimSegment( *head, true ) ) {
		head->SetOpenAtStart( false );
	} else {
		delete head;
	}
	if( line->IsEmpty() ) {
		return;
	}
	// In a line of one segment this is the head again, now measured with the mean of its remaining
	// points.
	CImageSegment* tail = line->Tail();
	if( TrimSegment( *tail, false ) ) {
		tail->SetOpenAtEnd( false );
	} else {
		delete tail;
	}
}

// The new line must carry its surrounding already. Since the survivors are walked backwards,
// adding D to A, B, C gives C, B, A, D, and adding E then gives D, A, B, C, E: the array does not
// stay in order of strength.
void CLineFinderNew::AddLine( Twk::CPointerArray<CSegmentsLine>& lines, std::unique_ptr<CSegmentsLine> line )
{
	TWK_ASSERT( line != nullptr && line->Surrounding() != nullptr );
	const IRegion& surrounding = *line->Surrounding();
	const Twk::CRect rect = surrounding.GetBoundingRect();
	const auto inside = [&]( const Twk::CPoint& point ) { return rect.Contains( point ) && surrounding.ContainsPoint( point ); };
	// Tests the first point of every segment and the end of the last one, not the points between
	// them. A line without segments counts as covered.
	const auto covered = [&]( const CSegmentsLine& earlier ) {
		for( const CImageSegment* segment = earlier.Head(); segment != nullptr; segment = CSegmentsLine::Next( segment ) ) {
			if( !inside( segment->FirstPoint() ) ) {
				return false;
			}
		}
		return earlier.Tail() == nullptr || inside( earlier.Tail()->LastPoint() );
	};
	Twk::CPointerArray<CSegmentsLine> kept;
	kept.reserve( lines.size() + 1 );
	for( auto earlier = lines.rbegin(); earlier != lines.rend(); ++earlier ) {
		if( !covered( **earlier ) ) {
			kept.push_back( std::move( *earlier ) );
		}
	}
	kept.push_back( std::move( line ) );
	lines = std::move( kept );
}

// Spent seeds stay masked, so a second search without a new Prepare goes on with those left over.
// FindLines calls this with stepSection held, so the section must admit its own thread again.
void CLineFinderNew::FindSegmentsLines( Twk::CPointerArray<CSegmentsLine>& lines )
{
	const Twk::CCriticalSectionLock step( stepSection );
	TWK_ASSERT( lines.empty() );
	TWK_ASSERT( seeds.size() == seedMask.size() );
	int attempts = 0;
	for( size_t i = 0; i < seeds.size() && attempts < MaxAttempts; i++ ) {
		// Masked seeds are passed over without using up an attempt.
		if( seedMask[i] == 0 ) {
			continue;
		}
		attempts++;
		// A seed starts one line at most.
		seedMask[i] = 0;
		auto line = std::make_unique<CSegmentsLine>();
		builder.BuildLine( Twk::CPoint( seeds[i].X, seeds[i].Y ), line.get() );
		TrimLineEnds( line.get() );
		if( line->IsEmpty() ) {
			continue;
		}
		const Twk::CPoint first = FirstPointOf( *line );
		const Twk::CPoint last = LastPointOf( *line );
		// A line rejected here or below has spent just its own seed; other seeds along the same
		// edge may still succeed.
		if( !PassesSlope( first, last ) ) {
			continue;
		}
		const int count = line->PointCount();
		// With the defaults, 40 points of total weight 19 fail: the mean is 0.475, below 0.5.
		if( count < minLinePointCount || static_cast<double>( line->Weight() ) / count < minLineMeanWeight ) {
			continue;
		}
		const Twk::CPtr<IRegion> surrounding = CSegmentsLineSurroundingCreator::CreateForLine( line.get(), surroundingWidth );
		line->SetSurrounding( surrounding );
		MaskSurroundingSeeds( *surrounding );
		// Without this, later lines cannot start in the band but may still run through it.
		if( excludeFoundLines ) {
			builder.Level().ExcludeRegion( surrounding.Ptr() );
		}
		AddLine( lines, std::move( line ) );
	}
	lastAttempts = attempts;
}

// The nodes are the first point of each segment plus the end of the last, so three segments give
// four nodes. The length passed on is the straight distance between the ends, not the way along
// the bends.
Twk::CPtr<IImageCurve> CLineFinderNew::CreateCurve( const CSegmentsLine& line ) const
{
	if( line.IsEmpty() ) {
		TWK_INTERNAL_ERROR( "a line without segments" );
	}
	Twk::CArray<CCurvePoint> points;
	points.reserve( static_cast<size_t>( line.PointCount() ) );
	Twk::CArray<Twk::CPoint> nodes;
	for( const CImageSegment* segment = line.Head(); segment != nullptr; segment = CSegmentsLine::Next( segment ) ) {
		if( segment->IsEmpty() ) {
			continue;
		}
		points.insert( points.end(), segment->Points().begin(), segment->Points().end() );
		nodes.push_back( segment->FirstPoint() );
	}
	// A tail of one point is already a node; adding its end would double it.
	if( line.Tail()->PointCount() > 1 ) {
		nodes.push_back( line.Tail()->LastPoint() );
	}
	const Twk::CPoint first = FirstPointOf( line );
	const Twk::CPoint last = LastPointOf( line );
	const Twk::CPtr<CImageCurve> curve = new CImageCurve;
	curve->Initialize( points, nodes, std::hypot( double( last.x ) - first.x, double( last.y ) - first.y ) );
	return curve;
}

void CLineFinderNew::FilterCurvesBySlope( Twk::CArray<Twk::CPtr<IImageCurve>>& curves ) const
{
	for( const Twk::CPtr<IImageCurve>& curve : curves ) {
		TWK_ASSERT( curve != nullptr );
	}
	std::erase_if( curves, [this]( const Twk::CPtr<IImageCurve>& curve ) {
		Twk::CPoint first;
		Twk::CPoint second;
		curve->GetEnds( first, second );
		return !PassesSlope( first, second );
	} );
}

void CLineFinderNew::FindLines( Twk::CArray<Twk::CPtr<IImageCurve>>& curves )
{
	const Twk::CCriticalSectionLock step( stepSection );
	TWK_ASSERT( curves.empty() );
	if( !prepared ) {
		TWK_INTERNAL_ERROR( "the line finder is not prepared" );
	}
	Twk::CPointerArray<CSegmentsLine> lines;
	FindSegmentsLines( lines );
	// Collected apart, so that curves stays empty if a conversion fails.
	Twk::CArray<Twk::CPtr<IImageCurve>> found;
	found.reserve( lines.size() );
	for( const std::unique_ptr<CSegmentsLine>& line : lines ) {
		found.push_back( CreateCurve( *line ) );
	}
	FilterCurvesBySlope( found );
	lines.clear();
	curves.insert( curves.end(), found.begin(), found.end() );
}

// Ignores the seed mask and leaves it unchanged, so it can be called between searches. An
// unprepared finder is caught by the builder's own check in BuildLine.
Twk::CPtr<IImageCurve> CLineFinderNew::FindLineFrom( const Twk::CPoint& seed )
{
	const Twk::CCriticalSectionLock step( stepSection );
	CSegmentsLine line;
	builder.BuildLine( seed, &line );
	TrimLineEnds( &line );
	// A line that shrank to one point makes no curve.
	if( line.IsEmpty() || FirstPointOf( line ) == LastPointOf( line ) ) {
		return nullptr;
	}
	return CreateCurve( line );
}

} // namespace Image
