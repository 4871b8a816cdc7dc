// Stand-in for the sibling module's standalone property set
// ("Properties.StandalonePropertySet"), which image infos and image documents
// make by name: the library's own property set under the sibling's name.
#include "image/metadata/PropertySet.h"

#include "framework/Factory.h"

namespace Properties {

class CStandalonePropertySet : public CPropertySetImpl {};

TWK_REGISTER_CLASS( CStandalonePropertySet, u"Properties.StandalonePropertySet" );

} // namespace Properties
