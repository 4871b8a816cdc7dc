/*
 * Holds CMYK palette entries in one vector, which SetSize must size before GetColor and SetColor
 * can index it.
 */
#include "image/color/CMYKColorMap.h"

#include "image/module/Module.h"

namespace Image {

TWK_REGISTER_CLASS( CCMYKColorMap, u"Image.CMYKColorMap" );

void CCMYKColorMap::SetSize( int highestIndex )
{
	TWK_ASSERT( highestIndex >= 1 && highestIndex <= MaxHighestIndex );
	// The argument is an index, not a count: 255 makes 256 entries.
	colors.resize( static_cast<size_t>( highestIndex ) + 1 );
}

const CCMYKColor& CCMYKColorMap::GetColor( int index ) const
{
	TWK_ASSERT( index >= 0 && index < GetSize() );
	return colors[static_cast<size_t>( index )];
}

void CCMYKColorMap::SetColor( int index, const CCMYKColor& color )
{
	TWK_ASSERT( index >= 0 && index < GetSize() );
	colors[static_cast<size_t>( index )] = color;
}

} // namespace Image
