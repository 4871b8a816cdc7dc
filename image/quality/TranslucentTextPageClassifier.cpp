/*
 * Decides whether a page shows translucent text by letting a network vote on square tiles. A page
 * smaller than a tile is padded first, then a centred grid of tiles is laid over it. Tiles are
 * cut, reduced to the network's input size and scored one after another, and the page's answer is
 * the share of tiles that reach the threshold.
 */
#include "image/quality/TranslucentTextPageClassifier.h"

#include "image/model/ImageInfo.h"
#include "image/models/CnnRunner.h"
#include "image/models/PatternsManager.h"
#include "image/module/BlankImageColor.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"

#include "platform/ml/DnnBlob.h"

#include "framework/Errors.h"
#include "framework/Factory.h"

#include <algorithm>
#include <cmath>

namespace Image {

const char16_t* const CTranslucentTextPageClassifier::ModelName = u"TranslucentTextPageClassifier.cnnmodel";

namespace {

// How far the network's two probabilities may sum from 1.
constexpr double SumTolerance = 0.001;
// Created images: rows aligned as the image services' own.
constexpr int CreationFlags = 4;

} // namespace

// A page large enough in both directions is returned as it is, without a copy. Otherwise the short
// sides grow to TileSide and the page is centred on white, which guarantees TileRects at least one
// tile.
Twk::CPtr<IImage> CTranslucentTextPageClassifier::TilePage( IImage* image )
{
	TWK_ASSERT( image != nullptr );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const int width = info->GetWidth();
	const int height = info->GetHeight();
	TWK_ASSERT( width >= 1 && height >= 1 );
	const int pageWidth = std::max( width, TileSide );
	const int pageHeight = std::max( height, TileSide );
	if( pageWidth == width && pageHeight == height ) {
		return Twk::CPtr<IImage>( image );
	}
	const Twk::CPtr<IImageServices> services = GetImageServices();
	const Twk::CPtr<IImage> page =
		services->CreateFilledImage( pageWidth, pageHeight, 0, WhiteBlankImageColor, image->GetColorType(), CreationFlags );
	services->CopyImageFragment( image, page.Ptr(), Twk::CPoint( ( pageWidth - width ) / 2, ( pageHeight - height ) / 2 ), nullptr );
	return page;
}

Twk::CArray<Twk::CRect> CTranslucentTextPageClassifier::TileRects( int width, int height )
{
	TWK_ASSERT( width >= TileSide && height >= TileSide );
	// The division rounds down, so tiles stay inside the page. What is left over, less than one
	// TileStep, is split between the two margins, and an odd pixel falls to the right or bottom.
	const int columns = ( width - TileSide ) / TileStep + 1;
	const int rows = ( height - TileSide ) / TileStep + 1;
	const int left = ( width - TileStep * ( columns - 1 ) - TileSide ) / 2;
	const int top = ( height - TileStep * ( rows - 1 ) - TileSide ) / 2;
	Twk::CArray<Twk::CRect> tiles;
	tiles.reserve( static_cast<size_t>( columns ) * static_cast<size_t>( rows ) );
	// Tiles are listed column by column, top to bottom within a column.
	for( int i = 0; i < columns; i++ ) {
		for( int j = 0; j < rows; j++ ) {
			tiles.emplace_back( Twk::CPoint( left + TileStep * i, top + TileStep * j ), Twk::CSize( TileSide, TileSide ) );
		}
	}
	return tiles;
}

Twk::CPtr<IImage> CTranslucentTextPageClassifier::NetworkTile( IImage* page, const Twk::CRect& tile )
{
	Twk::CPtr<IImage> cut = CutRect( page, tile, nullptr );
	// The network's filler reads gray and RGB tiles; a black-white tile
	// becomes gray first, so that the reduced tile holds area means.
	if( cut->GetColorType() == ICT_BlackWhite ) {
		cut = ConvertColorityToGray( cut.Ptr(), nullptr );
	}
	return StretchImageToSize( cut.Ptr(), Twk::CSize( InputSide, InputSide ), 0, 0, SM_Interpolating, nullptr );
}

// Expects a tile already brought to InputSide by NetworkTile; another size is an internal error,
// not a cause for scaling here.
float CTranslucentTextPageClassifier::TileProbability( IImage* tile )
{
	TWK_ASSERT( tile != nullptr );
	const Twk::CPtr<IImageInfo> info = tile->GetImageInfo();
	TWK_ASSERT( info->GetWidth() == InputSide && info->GetHeight() == InputSide );
	const Twk::CPtr<Cnn::IStorage> storage = CTolvarenCorePatternsManager::Get()->GetCnnStorage( ModelName );
	float probabilities[2] = {};
	{
		Cnn::CImageRunner runner( storage.Ptr() );
		runner.SetImageInput( tile );
		runner.Run( false );
		const Twk::CPtr<Orlix::CDnnBlob> output = runner.GetOutput( "ProbsOutput" );
		TWK_ASSERT( output != nullptr );
		// The size is checked before the copy because the buffer has room for exactly two values.
		TWK_ASSERT( output->GetDataSize() == 2 );
		output->CopyTo( probabilities, 2 );
	}
	// Written so that a NaN or an infinity is refused too.
	const double sum = static_cast<double>( probabilities[0] ) + probabilities[1];
	TWK_ASSERT( std::isfinite( probabilities[0] ) && std::isfinite( probabilities[1] ) && std::fabs( sum - 1 ) <= SumTolerance );
	// The first of the two probabilities is the one that the page's vote compares with
	// TileThreshold.
	return probabilities[0];
}

bool CTranslucentTextPageClassifier::IsTranslucentTextPage( IImage* image )
{
	const Twk::CPtr<IImage> page = TilePage( image );
	const Twk::CPtr<IImageInfo> info = page->GetImageInfo();
	const Twk::CArray<Twk::CRect> tiles = TileRects( info->GetWidth(), info->GetHeight() );
	size_t translucent = 0;
	for( const Twk::CRect& tile : tiles ) {
		if( TileProbability( NetworkTile( page.Ptr(), tile ).Ptr() ) >= TileThreshold ) {
			translucent++;
		}
	}
	// At least a tenth of the tiles, counted exactly.
	return 10 * translucent >= tiles.size();
}

TWK_REGISTER_CLASS( CTranslucentTextPageClassifier, u"Image.TranslucentTextPageClassifier" );

} // namespace Image
