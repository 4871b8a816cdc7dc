/*
 * Splits the connected areas of a text mask into layers by the page colour under them and writes
 * each layer as a cropped mask. SplitTextMaskByColor drives the rest: it checks the run records,
 * averages a colour per area, groups and clusters the areas, lets layers be cut at gaps, then
 * walks the records again to hand out the runs. An area's Index ties these passes together, being
 * its place both in the area list and in clustering.Data. Layer numbers likewise index centres,
 * rectangles and masks, which must stay in step.
 */
#include "image/text/TextMaskColorSplit.h"

#include "image/model/ImageSize.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/module/Module.h"
#include "image/toolkit/BWLineAccess.h"
#include "image/toolkit/ImageRows.h"
#include "image/transform/TransformerHelpers.h"

#include "platform/ml/FirstComeClustering.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace Image {

namespace {

// As a share of 255 squared this admits squared distances up to 650: greys 14 apart (3 x 196 =
// 588) are near, greys 15 apart (675) are not.
constexpr double NearColor = 0.01;
constexpr float ColorScale = 255.0f;

struct CColorSum {
	int64_t Red = 0;
	int64_t Green = 0;
	int64_t Blue = 0;
	int32_t Count = 0;
};

// Internal error unless the records hold height rows of runs inside the width.
void CheckRecords( const Twk::CArray<CConnectedAreaRun>& records, const Twk::CSize& size )
{
	int rows = 0;
	int previousEnd = 0;
	for( const CConnectedAreaRun& record : records ) {
		if( IsTerminator( record.Run ) ) {
			rows++;
			previousEnd = 0;
			continue;
		}
		// previousEnd restarts at 0 on each row, so one comparison rejects both a negative start
		// and a run overlapping the one before; a run may begin exactly where the last one ended.
		// Refusing empty runs keeps the pixel counts in CollectAreaColors above zero.
		if( record.Owner == nullptr || record.Run.Start < previousEnd || record.Run.End <= record.Run.Start || record.Run.End > size.cx ) {
			TWK_INTERNAL_ERROR( "a mask run outside the page" );
		}
		previousEnd = record.Run.End;
	}
	// Blank rows have a terminator too, so the later loops can step through the records row by row
	// without a bounds check.
	if( rows != size.cy ) {
		TWK_INTERNAL_ERROR( "a mask of another size than the page" );
	}
}

// The order blue, red, green matches the matrix columns in ClusterAreas, and the colours of the
// finished layers are read back in that order.
Orlix::CFloatVector ColorFeatures( const CRGBColor& color )
{
	Orlix::CFloatVector features( 3 );
	features[0] = color.Blue / ColorScale;
	features[1] = color.Red / ColorScale;
	features[2] = color.Green / ColorScale;
	return features;
}

Orlix::CClusterCenter CentreAt( const Orlix::CFloatVector& mean )
{
	Orlix::CClusterCenter centre( mean );
	centre.Disp = Orlix::CFloatVector( mean.Size(), 1.f );
	// Norm takes the squared length of the mean, not its root.
	centre.Norm = ClusterCenterDotProduct( mean.GetDesc(), mean.GetDesc() );
	centre.Weight = 0;
	return centre;
}

// The group's rectangle and mean colour stand for all its members, so an area can join although a
// single member is far from it.
bool AreNear( const CTextMaskArea& a, const CTextMaskAreaGroup& g )
{
	if( !AreTextMaskRectsNear( a.Rect, g.Rect ) ) {
		return false;
	}
	const int db = g.Color.Blue - a.Color.Blue;
	const int dg = g.Color.Green - a.Color.Green;
	const int dr = g.Color.Red - a.Color.Red;
	return ( db * db + dg * dg + dr * dr ) / 65025.0 < NearColor;
}

// Layers of a colour page: groups of near areas clustered by colour.
Orlix::CClusteringResult ClusterAreas( const Twk::CArray<CTextMaskArea>& areas, int layerCount )
{
	// Each group becomes one matrix row, so entry g of the clustering result belongs to groups[g].
	const Twk::CArray<CTextMaskAreaGroup> groups = GroupTextMaskAreas( areas );
	Orlix::CSparseFloatMatrix matrix( 3 );
	for( const CTextMaskAreaGroup& group : groups ) {
		Orlix::CSparseFloatVector row;
		row.SetAt( 0, group.Color.Blue / ColorScale );
		row.SetAt( 1, group.Color.Red / ColorScale );
		row.SetAt( 2, group.Color.Green / ColorScale );
		matrix.AddRow( row.GetDesc() );
	}
	const Twk::CPtr<CCLusteringData> data( new CCLusteringData( std::move( matrix ) ) );
	Orlix::CFirstComeClustering::CParam param;
	param.DistanceFunc = Orlix::DF_Euclid;
	param.MinVectorCountForVariance = 5;
	param.DefaultVariance = 1.0;
	param.Threshold = 0.013;
	// Groups never outnumber areas, so this share of the rows stays below one row: 10 areas in 4
	// groups give 0.09 x 4 = 0.36. The division needs a non-empty list, which the caller ensures.
	param.MinClusterSizeRatio = 0.9 / static_cast<double>( areas.size() );
	param.MaxClusterCount = std::max( layerCount, 20 );
	Orlix::CFirstComeClustering clustering( param );
	Orlix::CClusteringResult result;
	if( !clustering.Clusterize( data.Ptr(), result ) ) {
		TWK_INTERNAL_ERROR( "the colour clustering failed" );
	}
	// Spreads each group's cluster number over its members, turning Data from one entry per group
	// into one per area.
	Twk::CArray<int> layers( areas.size(), 0 );
	for( size_t g = 0; g < groups.size(); g++ ) {
		for( const int member : groups[g].Members ) {
			layers[static_cast<size_t>( member )] = result.Data[g];
		}
	}
	result.Data.swap( layers );
	return result;
}

// Layers left without areas dropped, the rest renumbered in order.
void DropEmptyLayers( Orlix::CClusteringResult& result )
{
	Twk::CArray<int> used( result.Clusters.size(), 0 );
	for( const int layer : result.Data ) {
		used[static_cast<size_t>( layer )] = 1;
	}
	// With three clusters and the second unused this becomes 0, -1, 1, so label 2 turns into 1 and
	// the third centre moves to place 1. The -1 is never looked up, as no entry of Data names an
	// unused cluster.
	Twk::CArray<int> renumbered( result.Clusters.size(), -1 );
	Twk::CArray<Orlix::CClusterCenter> kept;
	for( size_t k = 0; k < result.Clusters.size(); k++ ) {
		if( used[k] != 0 ) {
			renumbered[k] = static_cast<int>( kept.size() );
			kept.push_back( result.Clusters[k] );
		}
	}
	for( int& layer : result.Data ) {
		layer = renumbered[static_cast<size_t>( layer )];
	}
	result.Clusters.swap( kept );
	result.ClusterCount = static_cast<int>( result.Clusters.size() );
}

// Rounds down, so 0.5 gives 127. The clamp precedes the cast because converting a float outside
// the byte's range is undefined.
uint8_t ChannelOf( float value )
{
	return static_cast<uint8_t>( std::clamp( std::floor( value * ColorScale ), 0.f, 255.f ) );
}

} // namespace

// Walks page rows and records in step. The records must have passed CheckRecords and indexes must
// come in empty: a new owner is numbered by the current length of sums, so leftover entries would
// lead to wrong totals.
Twk::CArray<CTextMaskArea> CollectAreaColors( IImage* rgb, const Twk::CArray<CConnectedAreaRun>& records,
	std::unordered_map<const CConnectedArea*, int>& indexes )
{
	Twk::CArray<CColorSum> sums;
	Twk::CArray<const CConnectedArea*> owners;
	const Twk::CPtr<IRGBImageReader> reader = GetRGBImageReader( rgb );
	const CConnectedAreaRun* record = records.data();
	const int height = ImageSizeOf( rgb ).cy;
	// Each pass starts on the first record of row y and ends on that row's terminator, which the
	// increment then steps over.
	for( int y = 0; y < height; y++, record++ ) {
		if( IsTerminator( record->Run ) ) {
			continue;
		}
		UseRow( *reader, y, [&]( const CRGBColor* row ) {
			for( ; !IsTerminator( record->Run ); record++ ) {
				// Only an owner's first run adds an entry; later runs find the number already
				// given. sums and owners grow together, so one number serves both.
				const auto [found, added] = indexes.try_emplace( record->Owner, static_cast<int>( sums.size() ) );
				if( added ) {
					sums.emplace_back();
					owners.push_back( record->Owner );
				}
				CColorSum& sum = sums[static_cast<size_t>( found->second )];
				for( int x = record->Run.Start; x < record->Run.End; x++ ) {
					sum.Red += row[x].Red;
					sum.Green += row[x].Green;
					sum.Blue += row[x].Blue;
					sum.Count++;
				}
			}
		} );
	}
	Twk::CArray<CTextMaskArea> areas( sums.size() );
	for( size_t i = 0; i < sums.size(); i++ ) {
		const CColorSum& sum = sums[i];
		// Adding half the count first rounds to the nearest value: a sum of 5 over 2 pixels gives
		// (5 + 1) / 2 = 3.
		const auto mean = [&sum]( int64_t channel ) { return static_cast<uint8_t>( ( channel + sum.Count / 2 ) / sum.Count ); };
		areas[i] = CTextMaskArea{ *owners[i], CRGBColor{ mean( sum.Blue ), mean( sum.Green ), mean( sum.Red ) }, static_cast<int>( i ) };
	}
	return areas;
}

// Adds one area at a time. An area near several groups joins them all, so it can bridge groups
// that were not near each other, and the outcome depends on the order of the areas.
Twk::CArray<CTextMaskAreaGroup> GroupTextMaskAreas( const Twk::CArray<CTextMaskArea>& areas )
{
	Twk::CArray<CTextMaskAreaGroup> groups;
	for( const CTextMaskArea& area : areas ) {
		Twk::CArray<int> near;
		for( size_t g = 0; g < groups.size(); g++ ) {
			if( AreNear( area, groups[g] ) ) {
				near.push_back( static_cast<int>( g ) );
			}
		}
		groups.push_back( CTextMaskAreaGroup{ area.Rect, area.Color, { area.Index } } );
		if( !near.empty() ) {
			// The new group has the highest index, so the list stays ascending as MergeAreaGroups
			// needs.
			near.push_back( static_cast<int>( groups.size() ) - 1 );
			MergeAreaGroups( groups, near );
		}
	}
	return groups;
}

double ClusterCenterDotProduct( const Orlix::CFloatVectorDesc& first, const Orlix::CFloatVectorDesc& second )
{
	return Orlix::DotProduct( first, second );
}

void MergeAreaGroups( Twk::CArray<CTextMaskAreaGroup>& groups, const Twk::CArray<int>& indexes )
{
	// A copy, because the listed groups are erased below; the list must not be empty.
	CTextMaskAreaGroup merged = groups[static_cast<size_t>( indexes[0] )];
	for( size_t j = 1; j < indexes.size(); j++ ) {
		const CTextMaskAreaGroup& group = groups[static_cast<size_t>( indexes[j] )];
		merged.Rect = Twk::CRect( std::min( merged.Rect.left, group.Rect.left ), std::min( merged.Rect.top, group.Rect.top ),
			std::max( merged.Rect.right, group.Rect.right ), std::max( merged.Rect.bottom, group.Rect.bottom ) );
		// Both counts are taken before the members are joined. Three members at 100 and one at 104
		// give (300 + 104) / 4 = 101, and each step truncates.
		const int s = static_cast<int>( merged.Members.size() );
		const int t = static_cast<int>( group.Members.size() );
		const auto mix = [s, t]( uint8_t a, uint8_t b ) { return static_cast<uint8_t>( ( a * s + b * t ) / ( s + t ) ); };
		merged.Color = CRGBColor{ mix( merged.Color.Blue, group.Color.Blue ), mix( merged.Color.Green, group.Color.Green ),
			mix( merged.Color.Red, group.Color.Red ) };
		merged.Members.insert( merged.Members.end(), group.Members.begin(), group.Members.end() );
	}
	// Erasing from the highest index down keeps the lower indexes valid.
	for( size_t j = indexes.size(); j-- > 0; ) {
		groups.erase( groups.begin() + indexes[j] );
	}
	groups.push_back( std::move( merged ) );
}

void SplitTextMaskByColor( IImage* page, const Twk::CArray<CConnectedAreaRun>& records, int layerCount,
	Twk::CArray<Twk::CPtr<IColorTextMask>>& result )
{
	if( page == nullptr ) {
		TWK_INTERNAL_ERROR( "no page" );
	}
	const Twk::CSize size = ImageSizeOf( page );
	CheckRecords( records, size );
	const Twk::CPtr<IImage> rgb = ColorityConversionToRGB( page );
	std::unordered_map<const CConnectedArea*, int> indexes;
	Twk::CArray<CTextMaskArea> areas = CollectAreaColors( rgb.Ptr(), records, indexes );
	if( areas.empty() ) {
		return;
	}
	Orlix::CClusteringResult clustering;
	// A black-white page is not clustered: all areas go to layer 0, which takes the first area's
	// colour. Gaps can still divide that layer below.
	if( page->GetColorType() == ICT_BlackWhite ) {
		clustering.ClusterCount = 1;
		clustering.Data.assign( areas.size(), 0 );
		clustering.Clusters.push_back( CentreAt( ColorFeatures( areas[0].Color ) ) );
	} else {
		clustering = ClusterAreas( areas, layerCount );
		DropEmptyLayers( clustering );
	}

	// A left side of -1 marks a rectangle not yet started; no area inside the page has it.
	Twk::CArray<Twk::CRect> rects( clustering.Clusters.size(), Twk::CRect( -1, -1, -1, -1 ) );
	Twk::CArray<Twk::CArray<CTextMaskArea>> layerAreas( clustering.Clusters.size() );
	for( const CTextMaskArea& area : areas ) {
		const size_t layer = static_cast<size_t>( clustering.Data[static_cast<size_t>( area.Index )] );
		layerAreas[layer].push_back( area );
		Twk::CRect& rect = rects[layer];
		if( rect.left == -1 ) {
			rect = area.Rect;
		}
		rect = Twk::CRect( std::min( rect.left, area.Rect.left ), std::min( rect.top, area.Rect.top ), std::max( rect.right, area.Rect.right ),
			std::max( rect.bottom, area.Rect.bottom ) );
	}
	// The split may add layers and relabel areas, so the layer count is read only after it.
	SplitLayersByGaps( layerCount, rects, layerAreas, clustering );
	const size_t layers = rects.size();

	const Twk::CPtr<IImageServices> services = CreateObject<IImageServices>( u"Image.ImageServices" );
	const Twk::CPtr<IImageInfo> info = page->GetImageInfo();
	Twk::CArray<Twk::CPtr<IImage>> masks;
	Twk::CArray<Twk::CPtr<IRLEImageWriter>> writers;
	for( size_t k = 0; k < layers; k++ ) {
		masks.push_back( services->CreateBWMemoryImage( info.Ptr() ) );
		writers.push_back( GetTypedImageWriter<CRleStroke>( masks.back().Ptr() ) );
	}
	Twk::CArray<Twk::CArray<CRleStroke>> lines( layers );
	const CConnectedAreaRun* record = records.data();
	// Each layer gets a line for every row, with just the terminator where it has no runs.
	// Appending in record order keeps a line's runs sorted from left to right.
	for( int y = 0; y < size.cy; y++, record++ ) {
		for( auto& line : lines ) {
			line.clear();
		}
		for( ; !IsTerminator( record->Run ); record++ ) {
			const int index = indexes.at( record->Owner );
			lines[static_cast<size_t>( clustering.Data[static_cast<size_t>( index )] )].push_back( record->Run );
		}
		for( size_t k = 0; k < layers; k++ ) {
			lines[k].push_back( RleTerminator );
			WriteRleLine( *writers[k], y, lines[k].data(), static_cast<int>( lines[k].size() ) );
		}
	}
	// The writers are released before CutRect reads the masks.
	writers.clear();
	for( size_t k = 0; k < layers; k++ ) {
		Twk::CRect& rect = rects[k];
		// Leaves a margin of one pixel, clipped to the page: 10 to 20 becomes 9 to 21, while 0 to
		// 50 on a page 50 wide stays.
		rect = Twk::CRect( std::max( rect.left - 1, 0 ), std::max( rect.top - 1, 0 ), std::min( size.cx, rect.right + 1 ), std::min( size.cy, rect.bottom + 1 ) );
		const Orlix::CFloatVector& mean = clustering.Clusters[k].Mean;
		// The mean is ordered blue, red, green but the colour is built as blue, green, red, hence
		// the indexes 0, 2, 1.
		const CRGBColor color{ ChannelOf( mean[0] ), ChannelOf( mean[2] ), ChannelOf( mean[1] ) };
		result.push_back( Twk::CPtr<IColorTextMask>( new CColorTextMask( CutRect( masks[k].Ptr(), rect, nullptr ), rect.TopLeft(), color ) ) );
	}
}

} // namespace Image
