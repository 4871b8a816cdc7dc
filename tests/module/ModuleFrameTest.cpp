// The module frame of a linked library: its registration and creation by name
// with the checked cast.
#include "image/module/Module.h"
#include "image/module/ProcessingServices.h"

#include "framework/Module.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Creates objects by registered class name and checks how the templated cast on top of that
// creation reports failure. The interface declared here is implemented by no class in these tests,
// so asking for it makes the cast fail. The handle test covers the registration that names rely
// on.
class IUnrelated : public virtual Twk::IObject {
public:
	virtual void Nothing() = 0;
};

TEST( ModuleFrameTest, ModuleIsRegisteredWithItsHandle )
{
	EXPECT_NE( Image::CurrentModuleHandle(), nullptr );
	EXPECT_NE( Image::CurrentModuleHandle(), Twk::GetMainModuleHandle() );
	const auto modules = Twk::GetRegisteredModules();
	EXPECT_NE( std::find( modules.begin(), modules.end(), Image::CurrentModuleHandle() ), modules.end() );
	EXPECT_TRUE( Twk::IsResourceModule( Image::CurrentModuleHandle() ) );
}

TEST( ModuleFrameTest, CreationByNameCastsOrRaisesTheInternalError )
{
	auto interrupt = Image::CreateObject<Image::IImageProcessingInterrupt>( u"Image.ImageProcessingInterrupt" );
	EXPECT_NE( interrupt, nullptr );
	// The name is known here, so only the cast can fail; below, the lookup fails with its own
	// error.
	EXPECT_INTERNAL_ERROR( Image::CreateObject<IUnrelated>( u"Image.ImageProcessingInterrupt" ) );
	EXPECT_CHECK_ERROR( Image::CreateObject<IUnrelated>( u"Image.NoSuchClass" ), Twk::ERR_UNKNOWN_CLASS_NAME );
}

} // namespace
