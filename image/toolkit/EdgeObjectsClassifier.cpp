// Classification of edge objects. Every term is a ramp between two limits in
// integer arithmetic (products in 64 bits); the counts of contained objects
// and of border pixels sweep a line down the rows over the objects' boxes, so
// that only the boxes that cover a row are compared.
#include "image/toolkit/EdgeObjectsClassifier.h"

#include "image/toolkit/EdgeObjects.h"
#include "image/toolkit/SweepLine.h"

#include <algorithm>

namespace Image {

void CEdgeObjectsClassificationParams::SetImageSize( int width, int height )
{
	Width = width;
	Height = height;
	CellsX = width > 0 ? ( width + 63 ) / 64 : 0;
	CellsY = height > 0 ? ( height + 63 ) / 64 : 0;
}

namespace EdgeObjectsClassifier {

namespace {

// A large object's box and its centre, asked of the boxes that hold the centre.
struct CQuery {
	Twk::CRect Rect;
	int CenterX;
	int CenterY;
};

// One of the four strips along the rim of an object's box.
struct CStrip {
	Twk::CRect Rect;
	CEdgeObject* Object;
};

// Pixels of the rim strips of a box, inward from each side.
constexpr int StripThickness = 4;
// Boxes up to this side are all rim.
constexpr int MaxRimOnlySide = 8;
constexpr int CellSide = 64;

int64_t Area( const Twk::CRect& rect )
{
	return int64_t{ rect.Width() } * rect.Height();
}

// value at or below low gives low's score, at or above high gives high's,
// and in between the straight line from one to the other, truncated.
int Ramp( int64_t value, int64_t low, int64_t high, int64_t lowScore, int64_t highScore )
{
	if( value <= low ) {
		return static_cast<int>( lowScore );
	}
	if( value >= high ) {
		return static_cast<int>( highScore );
	}
	return static_cast<int>( lowScore + ( value - low ) * ( highScore - lowScore ) / ( high - low ) );
}

// 100 for specks, falling to 0 at the large pixel count.
int SizeTerm( const CEdgeObjectsClassificationParams& params, int64_t pixels )
{
	return Ramp( pixels, params.SmallPixelCount, params.LargePixelCount, 100, 0 );
}

// The density score at most one run a row (or column), falling to 0 at two.
int DensityTerm( const CEdgeObjectsClassificationParams& params, double value )
{
	if( value <= params.DensityLow ) {
		return params.DensityScore;
	}
	if( value >= params.DensityHigh ) {
		return 0;
	}
	return static_cast<int>( params.DensityScore - ( value - params.DensityLow ) * params.DensityScore / ( params.DensityHigh - params.DensityLow ) );
}

// The box of an object: sides, shorter and longer side, area, and how sparse
// it is (area over pixels).
struct CShape {
	int64_t Width;
	int64_t Height;
	int64_t Short;
	int64_t Long;
	int64_t Area;
	double Sparseness;

	explicit CShape( const CEdgeObject& object ) :
		Width( object.Rect.Width() ),
		Height( object.Rect.Height() ),
		Short( std::min( Width, Height ) ),
		Long( std::max( Width, Height ) ),
		Area( Width * Height ),
		Sparseness( static_cast<double>( Area ) / object.PixelCount )
	{
	}
};

bool DensityApplies( const CEdgeObjectsClassificationParams& params, const CShape& shape )
{
	return shape.Sparseness > 2.0 && ( params.LongObjectsOnly == 0 || shape.Long > 32 );
}

// 100 as the rim strips hold from 70% to all of the pixels.
int BorderTerm( const CEdgeObject& object )
{
	const int64_t pixels = object.PixelCount;
	return Ramp( object.BorderPixelCount, 7 * pixels / 10, pixels, 0, 100 );
}

} // namespace

void CountContainedObjects( const CEdgeObjectsClassificationParams& params, CEdgeObjectTree& objects, int smallThreshold )
{
	SweepLine::CState<CEdgeObject> sweep;
	Twk::CArray<CQuery> queries;
	ForEachObject( objects, [&]( CEdgeObject& object ) {
		if( object.PixelCount > smallThreshold ) {
			sweep.Add( &object );
			const Twk::CRect& r = object.Rect;
			queries.push_back( CQuery{ r, ( r.left + r.right ) / 2, ( r.top + r.bottom ) / 2 } );
		}
	} );
	sweep.SortEvents();
	std::stable_sort( queries.begin(), queries.end(), []( const CQuery& a, const CQuery& b ) {
		return a.CenterY != b.CenterY ? a.CenterY < b.CenterY : a.CenterX < b.CenterX;
	} );
	size_t next = 0;
	for( int y = 0; y < params.Height && next < queries.size(); y++ ) {
		while( next < queries.size() && queries[next].CenterY < y ) {
			next++;
		}
		if( next == queries.size() || queries[next].CenterY != y ) {
			continue;
		}
		SweepLine::AdvanceTo( sweep, y );
		const Twk::CArray<CEdgeObject*>& active = sweep.Active;
		size_t cursor = 0;
		for( ; next < queries.size() && queries[next].CenterY == y; next++ ) {
			const CQuery& query = queries[next];
			while( cursor < active.size() && active[cursor]->Rect.right <= query.CenterX ) {
				cursor++;
			}
			// Active boxes are sorted by their left sides.
			for( size_t i = cursor; i < active.size(); i++ ) {
				CEdgeObject& object = *active[i];
				if( query.CenterX >= object.Rect.right ) {
					continue;
				}
				if( query.CenterX < object.Rect.left ) {
					break;
				}
				const Twk::CRect common = Twk::CRect::Intersection( object.Rect, query.Rect );
				if( common.IsEmpty() ) {
					TWK_INTERNAL_ERROR( "a box that holds a centre misses its box" );
				}
				if( 3 * Area( query.Rect ) <= 4 * Area( common ) ) {
					object.ContainedCount = object.ContainedCount == -1 ? 1 : object.ContainedCount + 1;
				}
			}
		}
	}
}

void CountBorderPixels( const CEdgeObjectsClassificationParams& params, CEdgeObjectTree& objects )
{
	Twk::CArray<CStrip> strips;
	ForEachObject( objects, [&strips]( CEdgeObject& object ) {
		if( object.ContainedCount == -1 || object.ContainedCount == 1 ) {
			return;
		}
		const Twk::CRect& r = object.Rect;
		if( r.Width() > MaxRimOnlySide && r.Height() > MaxRimOnlySide ) {
			const int t = StripThickness;
			strips.push_back( CStrip{ Twk::CRect( r.left, r.top, r.right, r.top + t ), &object } );
			strips.push_back( CStrip{ Twk::CRect( r.left, r.bottom - t, r.right, r.bottom ), &object } );
			strips.push_back( CStrip{ Twk::CRect( r.left, r.top + t, r.left + t, r.bottom - t ), &object } );
			strips.push_back( CStrip{ Twk::CRect( r.right - t, r.top + t, r.right, r.bottom - t ), &object } );
		} else {
			object.BorderPixelCount += object.PixelCount;
		}
	} );
	if( strips.empty() ) {
		return;
	}
	SweepLine::CState<CStrip> sweep;
	for( CStrip& strip : strips ) {
		sweep.Add( &strip );
	}
	sweep.SortEvents();
	SweepLine::AdvanceTo( sweep, 0 );
	int row = 0;
	// Strips before it end left of the row's runs still to come.
	size_t cursor = 0;
	for( const CEdgeObjectEntry& entry : objects.Entries ) {
		if( IsTerminator( entry.Run ) ) {
			row++;
			if( row < params.Height ) {
				SweepLine::AdvanceTo( sweep, row );
			}
			cursor = 0;
			continue;
		}
		CEdgeObject* const owner = entry.Owner;
		if( owner->GetContainedCount() <= 0 ) {
			continue;
		}
		const int s = entry.Run.Start;
		const int e = entry.Run.End;
		const Twk::CArray<CStrip*>& active = sweep.Active;
		for( size_t i = cursor; i < active.size(); i++ ) {
			const CStrip& strip = *active[i];
			if( strip.Rect.right <= s ) {
				if( i == cursor ) {
					cursor++;
				}
				continue;
			}
			// Sorted by their left sides: no later strip reaches the run.
			if( e <= strip.Rect.left ) {
				break;
			}
			if( strip.Object == owner ) {
				owner->BorderPixelCount += std::min( e, strip.Rect.right ) - std::max( s, strip.Rect.left );
			}
		}
	}
}

void Classify( const CEdgeObjectsClassificationParams& params, CEdgeObjectTree& objects, bool elongation )
{
	CountContainedObjects( params, objects, params.SmallPixelCount );
	const int64_t halfArea = int64_t{ params.Width } * params.Height / 2;
	const int64_t halfLongSide = std::max( params.Width, params.Height ) / 2;
	ForEachObject( objects, [&]( CEdgeObject& object ) {
		const CShape shape( object );
		object.Score += SizeTerm( params, object.PixelCount );
		if( shape.Short <= 32 ) {
			object.Thin = 1;
		}
		if( object.PixelCount <= params.SmallPixelCount ) {
			object.Small = 1;
		}
		const int areaTerm = Ramp( shape.Area, 1024, halfArea, 0, 100 );
		const int lengthTerm = Ramp( shape.Long, 64, halfLongSide, 0, 50 );
		const int64_t ratio = shape.Long / shape.Short;
		const int elongationTerm = Ramp( ratio, 2, 20, 0, 33 );
		const int thinFactor = shape.Short <= 10 ? static_cast<int>( 10 - 9 * shape.Short / 10 ) : 1;
		object.Score += lengthTerm + areaTerm + elongationTerm * thinFactor;
		if( DensityApplies( params, shape ) ) {
			object.Score += DensityTerm( params, static_cast<double>( object.RunCount ) / static_cast<double>( shape.Height ) );
			object.Score += DensityTerm( params, static_cast<double>( object.TopBorderLength ) / static_cast<double>( shape.Width ) );
		}
		if( ( shape.Sparseness >= 5.0 && object.GetContainedCount() > 0 ) || ( ratio >= 5 && shape.Short < 10 && shape.Long > 192 )
			|| ( elongation && ratio >= 5 ) ) {
			object.LineLike = 1;
		}
	} );
}

void AssignClasses( const CEdgeObjectsClassificationParams& params, CEdgeObjectTree& objects )
{
	ForEachObject( objects, []( CEdgeObject& object ) {
		if( object.Score >= 100 || object.LineLike != 0 ) {
			object.Class = 0;
		}
	} );
	if( params.CellsX > 0 && params.CellsY > 0 ) {
		// The objects not yet in class 0 with a run in each cell.
		Twk::CArray<Twk::CArray<CEdgeObject*>> cells( static_cast<size_t>( params.CellsX ) * static_cast<size_t>( params.CellsY ) );
		int row = 0;
		for( const CEdgeObjectEntry& entry : objects.Entries ) {
			if( IsTerminator( entry.Run ) ) {
				row++;
				continue;
			}
			CEdgeObject* const owner = entry.Owner;
			if( owner->Class == 0 ) {
				continue;
			}
			const int cellRow = row / CellSide;
			const int firstColumn = entry.Run.Start / CellSide;
			const int lastColumn = ( entry.Run.End - 1 ) / CellSide;
			if( cellRow >= params.CellsY || lastColumn >= params.CellsX ) {
				TWK_INTERNAL_ERROR( "a run outside the cells" );
			}
			for( int column = firstColumn; column <= lastColumn; column++ ) {
				Twk::CArray<CEdgeObject*>& cell = cells[static_cast<size_t>( cellRow ) * static_cast<size_t>( params.CellsX ) + static_cast<size_t>( column )];
				if( cell.empty() || cell.back() != owner ) {
					cell.push_back( owner );
				}
			}
		}
		for( Twk::CArray<CEdgeObject*>& cell : cells ) {
			if( cell.empty() ) {
				continue;
			}
			std::sort( cell.begin(), cell.end() );
			cell.erase( std::unique( cell.begin(), cell.end() ), cell.end() );
			const int64_t count = static_cast<int64_t>( cell.size() );
			int64_t threshold = 50;
			if( count > 1 ) {
				int64_t sum = 0;
				for( const CEdgeObject* object : cell ) {
					sum += object->Score;
				}
				threshold = std::min<int64_t>( sum / count + 20, 50 );
			}
			for( CEdgeObject* object : cell ) {
				if( object->Score > threshold ) {
					object->Class = 1;
				}
			}
		}
	}
	ForEachObject( objects, []( CEdgeObject& object ) {
		if( object.Class == 3 ) {
			object.Class = 2;
		}
	} );
}

void ClassifyWithSweepLine( const CEdgeObjectsClassificationParams& params, CEdgeObjectTree& objects, const Twk::CRect& line, bool contrast )
{
	int64_t contrastLevel = 0;
	if( contrast ) {
		int64_t maxMean = 0;
		ForEachObject( objects, [&maxMean]( const CEdgeObject& object ) {
			if( object.PixelCount < 2 * int64_t{ object.CorePixelCount } ) {
				maxMean = std::max<int64_t>( maxMean, object.CoreMeanLevel );
			}
		} );
		contrastLevel = 7 * maxMean / 10;
	}
	CountContainedObjects( params, objects, params.SmallPixelCount );
	CountBorderPixels( params, objects );
	// Margins of the density terms: the line rectangle, or a tenth of the image.
	int x0 = line.left;
	int x1 = line.right;
	int y0 = line.top;
	int y1 = line.bottom;
	if( line.IsNull() ) {
		x0 = params.Width / 10;
		x1 = params.Width - x0;
		y0 = params.Height / 10;
		y1 = params.Height - y0;
	}
	ForEachObject( objects, [&]( CEdgeObject& object ) {
		const CShape shape( object );
		const Twk::CRect& r = object.Rect;
		const int64_t pixels = object.PixelCount;
		const int64_t core = object.CorePixelCount;
		int64_t score = SizeTerm( params, pixels );
		// Pixels outside the line rectangle.
		if( core != pixels ) {
			score += 2 * core < pixels ? 100 : static_cast<int64_t>( ( static_cast<double>( pixels ) / static_cast<double>( core ) - 1.0 ) * 100.0 );
		}
		score += ( r.left == 0 ? 10 : 0 ) + ( r.right == params.Width ? 10 : 0 ) + ( r.top == 0 ? 26 : 0 ) + ( r.bottom == params.Height ? 26 : 0 );
		if( shape.Height <= 5 && shape.Width > 3 ) {
			score += Ramp( shape.Width, 3, 100, 0, 100 );
		}
		if( shape.Width <= 10 && shape.Height > 20 ) {
			score += Ramp( shape.Height, 20, params.Height, 0, 30 );
		}
		if( contrast ) {
			const int64_t mean = object.CoreMeanLevel;
			int64_t contrastScore = 0;
			if( mean < contrastLevel ) {
				contrastScore = mean <= 0 ? 100 : ( contrastLevel - mean ) * 100 / contrastLevel;
			}
			object.ContrastScore = static_cast<int32_t>( contrastScore );
			score += contrastScore;
		}
		if( DensityApplies( params, shape ) ) {
			if( ( r.left <= x0 || r.right > x1 ) && shape.Height > shape.Width ) {
				score += DensityTerm( params, static_cast<double>( object.RunCount ) / static_cast<double>( shape.Height ) );
			}
			if( ( r.top <= y0 || r.bottom > y1 ) && shape.Width > shape.Height ) {
				score += DensityTerm( params, static_cast<double>( object.TopBorderLength ) / static_cast<double>( shape.Width ) );
			}
		}
		if( shape.Sparseness > 5.0 && object.GetContainedCount() > 2 ) {
			score += 100;
		}
		if( object.GetContainedCount() > 0 ) {
			score += BorderTerm( object );
		}
		object.Score += static_cast<int32_t>( score );
	} );
}

} // namespace EdgeObjectsClassifier

} // namespace Image
