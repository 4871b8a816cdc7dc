/*
 * Registers the settings class with the factory under its string name.
 */
#include "image/lines/LineFinderNewParams.h"

#include "framework/Factory.h"

namespace Image {

TWK_REGISTER_CLASS( CLineFinderNewParams, u"Image.LineFinderNewParams" );

} // namespace Image
