// The named transformer helpers with spies registered in place of the sibling
// parameters classes and transformers: the settings each helper makes and
// their order, the parameters object and chain each transformer is handed.
// The spies keep the stand-ins' defaults and hand the work on to the
// stand-ins, so the results are real. They stay registered for the rest of
// this program, which holds nothing else.
#include "image/module/Image.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImageInfoEditor.h"
#include "image/model/ImagesCreator.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/ImageTransformer.h"
#include "image/transform/TransformerHelpers.h"
#include "image/transform/TransformerParams.h"

#include "framework/Factory.h"

#include "tests/support/ClassReplacement.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using Image::IImage;

// A setting made: its pair's number (1 for the first) and its value, an
// object as its address.
struct CSetting {
	int Number;
	// Wide enough for the flags, numbers and addresses the setters record, so one log serves the
	// five parameters classes.
	int64_t Value;

	// Lets whole vectors of settings be compared, which checks the values, the order and the count
	// in one expectation.
	friend bool operator==( const CSetting&, const CSetting& ) = default;
};

// GoogleTest prints a failed comparison through this, as (2, 10) for setting 2 with value 10. It
// stays in the namespace of CSetting so that argument-dependent lookup finds it.
std::ostream& operator<<( std::ostream& out, const CSetting& setting )
{
	return out << "(" << setting.Number << ", " << setting.Value << ")";
}

// What the spies saw since the last Clear.
struct CLog {
	// One entry per spy parameters object constructed, so a helper that made two objects would
	// show up here as well.
	std::vector<std::string> ParamsCreated;
	// Setter calls in the order they came. Defaults taken over in a constructor are not in it.
	std::vector<CSetting> Settings;
	// Overwritten by each Transform call on a spy, so after a helper it names the last transformer
	// that ran.
	std::string Transformer;
	// A bare pointer that keeps nothing alive. The parameters object may be gone once the helper
	// returns, so the tests compare this with null and do not follow it.
	Twk::IObject* Params = nullptr;
	Image::ICompoundCoordinatesConverter* Chain = nullptr;
	// The first setting of colority parameters when they were applied.
	bool Brightness = false;

	// Assigning a fresh log resets a field added later too, without a change here.
	void Clear() { *this = CLog(); }
};

CLog& Log()
{
	// Created on first use, so the spies can log whatever the order in which static objects are
	// set up.
	static CLog log;
	return log;
}

// The stand-ins made before the swap: the spies' defaults and the
// transformers they hand on to.
std::map<std::u16string, Twk::CPtr<Twk::IObject>>& Originals()
{
	static std::map<std::u16string, Twk::CPtr<Twk::IObject>> originals;
	return originals;
}

// The name must have gone through Replace first: at() throws for a name that was not swapped, and
// for every name once the suite has been torn down.
template<class T>
T& Original( const char16_t* name )
{
	return *Twk::CheckedCast<T>( Originals().at( name ) );
}

void Record( int number, int64_t value )
{
	Log().Settings.push_back( CSetting{ number, value } );
}

// A null pointer comes out as 0, which is what the case without a region expects for setting 1.
int64_t Address( const void* object )
{
	return static_cast<int64_t>( reinterpret_cast<intptr_t>( object ) );
}

// The pattern of the five parameters spies: the constructor copies the defaults of the replaced
// object, getters are silent, and each setter logs its pair's number before it stores the value. A
// helper that leaves a pair alone therefore passes on the real default, and the log shows that it
// did not touch it.
class CSpyColorityParams : public Image::IColorityConversionParams {
public:
	static constexpr const char16_t* Name = u"Image.ColorityConversionParams";

	// The members are initialised directly and not through the setters, which keeps the defaults
	// out of the settings log.
	CSpyColorityParams() :
		brightness( Original<Image::IColorityConversionParams>( Name ).GetBrightness() ),
		reserved( Original<Image::IColorityConversionParams>( Name ).GetReserved() ),
		level( Original<Image::IColorityConversionParams>( Name ).GetLevel() )
	{
		Log().ParamsCreated.push_back( "colority" );
	}
	bool GetBrightness() const override { return brightness; }
	void SetBrightness( bool value ) override
	{
		// The flag is widened to a number, so true is logged as 1, as the
		// ConvertColorityToGrayMode1 case expects.
		Record( 1, value );
		brightness = value;
	}
	int32_t GetReserved() const override { return reserved; }
	void SetReserved( int32_t value ) override
	{
		Record( 2, value );
		reserved = value;
	}
	uint8_t GetLevel() const override { return level; }
	void SetLevel( uint8_t value ) override
	{
		// Logged as a number, so level 127 appears as 127 in a failure message and not as a
		// character.
		Record( 3, value );
		level = value;
	}

private:
	bool brightness;
	int32_t reserved;
	uint8_t level;
};

// Unlike the size and the reserved value, the region is not copied from the replaced object: it
// starts as null until a helper sets it.
class CSpyGarbageParams : public Image::IGarbageRemovalParams {
public:
	static constexpr const char16_t* Name = u"Image.GarbageRemovalParams";

	CSpyGarbageParams() :
		size( Original<Image::IGarbageRemovalParams>( Name ).GetGarbageSize() ),
		reserved( Original<Image::IGarbageRemovalParams>( Name ).GetReserved() )
	{
		Log().ParamsCreated.push_back( "garbage" );
	}
	Twk::CPtr<Image::IRegion> GetRegion() const override { return region; }
	void SetRegion( Image::IRegion* value ) override
	{
		// The address is taken from an IRegion pointer here and in the expected table alike, so
		// both sides give the same number for the same region.
		Record( 1, Address( value ) );
		region = value;
	}
	int32_t GetGarbageSize() const override { return size; }
	void SetGarbageSize( int32_t value ) override
	{
		Record( 2, value );
		size = value;
	}
	int32_t GetReserved() const override { return reserved; }
	void SetReserved( int32_t value ) override
	{
		Record( 3, value );
		reserved = value;
	}

private:
	Twk::CPtr<Image::IRegion> region;
	int32_t size;
	int32_t reserved;
};

class CSpyExpansionParams : public Image::IRLEStrokesExpansionParams {
public:
	static constexpr const char16_t* Name = u"Image.RLEStrokesExpansionParams";

	CSpyExpansionParams() :
		amount( Original<Image::IRLEStrokesExpansionParams>( Name ).GetAmount() ),
		direction( Original<Image::IRLEStrokesExpansionParams>( Name ).GetDirection() )
	{
		Log().ParamsCreated.push_back( "expansion" );
	}
	int GetAmount() const override { return amount; }
	void SetAmount( int value ) override
	{
		Record( 1, value );
		amount = value;
	}
	int GetDirection() const override { return direction; }
	void SetDirection( int value ) override
	{
		Record( 2, value );
		direction = value;
	}

private:
	int amount;
	int direction;
};

// The setting numbers follow the pairs of this class, not the order of the helper's calls.
// GrayMorphology sets the side first, so its log starts with number 2.
class CSpyMorphologyParams : public Image::IGrayMorphologyParams {
public:
	static constexpr const char16_t* Name = u"Image.GrayMorphologyParams";

	CSpyMorphologyParams() :
		operation( Original<Image::IGrayMorphologyParams>( Name ).GetOperation() ),
		side( Original<Image::IGrayMorphologyParams>( Name ).GetSide() ),
		shape( Original<Image::IGrayMorphologyParams>( Name ).GetShape() )
	{
		Log().ParamsCreated.push_back( "morphology" );
	}
	int GetOperation() const override { return operation; }
	void SetOperation( int value ) override
	{
		Record( 1, value );
		operation = value;
	}
	int GetSide() const override { return side; }
	void SetSide( int value ) override
	{
		Record( 2, value );
		side = value;
	}
	int GetShape() const override { return shape; }
	void SetShape( int value ) override
	{
		Record( 3, value );
		shape = value;
	}

private:
	int operation;
	int side;
	int shape;
};

class CSpyFiltrationParams : public Image::IRLEStrokesFiltrationParams {
public:
	static constexpr const char16_t* Name = u"Image.RLEStrokesFiltrationParams";

	CSpyFiltrationParams() :
		direction( Original<Image::IRLEStrokesFiltrationParams>( Name ).GetDirection() ),
		length( Original<Image::IRLEStrokesFiltrationParams>( Name ).GetLength() )
	{
		Log().ParamsCreated.push_back( "filtration" );
	}
	int GetDirection() const override { return direction; }
	void SetDirection( int value ) override
	{
		Record( 1, value );
		direction = value;
	}
	int GetLength() const override { return length; }
	void SetLength( int value ) override
	{
		Record( 2, value );
		length = value;
	}

private:
	int direction;
	int length;
};

// Records what it is handed and hands it on to the stand-in registered
// under the name.
template<int Index>
class CSpyTransformer : public Image::IImageTransformer {
public:
	// One per Index, because each instantiation has its own static. With a single class the seven
	// transformers would share one name. Null until ReplaceTransformer sets it.
	static inline const char16_t* Name = nullptr;

	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		Log().Transformer = Twk::CUnicodeString( Name ).ToUtf8();
		Log().Params = params;
		Log().Chain = chain;
		// Read now, while the parameters are still alive and hold what the helper left in them.
		// The cast of a null pointer is null, so a call without parameters passes by.
		if( const auto* colority = dynamic_cast<Image::IColorityConversionParams*>( params ) ) {
			Log().Brightness = colority->GetBrightness();
		}
		// The real work is done by the replaced object, on the same source, parameters and chain,
		// so the tests can look at the resulting image too.
		return Original<Image::IImageTransformer>( Name ).Transform( source, params, chain );
	}
	// Passed on without a log entry, as is GetResultSize, so the logged transformer, parameters
	// and chain describe Transform calls alone.
	Twk::CPtr<Image::ICoordinatesConverter> CreateCoordinatesConverter( Twk::CSize sourceSize, Twk::IObject* params ) override
	{
		return Original<Image::IImageTransformer>( Name ).CreateCoordinatesConverter( sourceSize, params );
	}
	bool GetResultSize( Twk::CSize sourceSize, Twk::IObject* params, Twk::CSize& resultSize ) override
	{
		return Original<Image::IImageTransformer>( Name ).GetResultSize( sourceSize, params, resultSize );
	}
};

// Has the form of a registered create function, so its address can be given to the factory
// directly, as the failed cast test does.
template<class T>
Twk::CPtr<Twk::IObject> CreateSpy()
{
	return TestSupport::CreateReplacement<T>();
}

// Takes the stand-in's name over for T.
template<class T>
void Replace( const char16_t* name )
{
	// Keeps the object that was registered before. The spies read their defaults from it and pass
	// their work on to it by the same name.
	Originals()[name] = TestSupport::ReplaceRegisteredClass<T>( name );
}

template<int Index>
void ReplaceTransformer( const char16_t* name )
{
	// Set before the class is registered, since a spy without its name could not find the object
	// it stands in front of.
	CSpyTransformer<Index>::Name = name;
	Replace<CSpyTransformer<Index>>( name );
}

// Black-white images get their lines written here. For the other types no pixels are written, and
// the tests look only at the type and the width of such results or expect a refusal.
Twk::CPtr<IImage> MemoryImage( Image::TImageColorType type, int width, int height )
{
	const Twk::CPtr<Image::IImageInfo> info = Image::GetImageInfoEditor()->CreateImageInfo( width, height, 300, 300 );
	const Twk::CPtr<IImage> image = Image::GetImagesCreator()->CreateMemoryImage( info.Ptr(), type, 4 );
	// A black-white image: a 2-pixel speck on the first line, the rest white.
	if( type == Image::ICT_BlackWhite ) {
		const auto writer = Image::GetTypedImageWriter<Image::CRleStroke>( image.Ptr() );
		for( int y = 0; y < height; y++ ) {
			Image::CRleStroke* line = writer->GetLineBuffer( y );
			// Moves past the strokes written. An empty line holds the terminator alone, and the
			// first line holds one stroke from 3 up to but not including 5, then the terminator.
			Image::CRleStroke* end = line;
			if( y == 0 ) {
				*end++ = Image::CRleStroke{ 3, 5 };
			}
			*end++ = Image::RleTerminator;
			// The end passed on lies behind the terminator, so the terminator belongs to the
			// committed line.
			writer->CommitLine( y, end );
			writer->ReleaseLine( y );
		}
	}
	return image;
}

// The swap is made once for the whole suite. The tests share the spies and one log, so a test
// clears the log before the calls it looks at.
class TransformerHelpersTest : public testing::Test {
public:
	static void SetUpTestSuite()
	{
		Replace<CSpyColorityParams>( CSpyColorityParams::Name );
		Replace<CSpyGarbageParams>( CSpyGarbageParams::Name );
		Replace<CSpyExpansionParams>( CSpyExpansionParams::Name );
		Replace<CSpyMorphologyParams>( CSpyMorphologyParams::Name );
		Replace<CSpyFiltrationParams>( CSpyFiltrationParams::Name );
		ReplaceTransformer<0>( u"Image.ColorityConversionToRGBTransformer" );
		ReplaceTransformer<1>( u"Image.ColorityConversionToGrayTransformer" );
		ReplaceTransformer<2>( u"Image.ColorityConversionToRLETransformer" );
		ReplaceTransformer<3>( u"Image.GarbageRemovalTransformer" );
		ReplaceTransformer<4>( u"Image.RLEStrokesExpansionTransformer" );
		ReplaceTransformer<5>( u"Image.GrayMorphologyTransformer" );
		ReplaceTransformer<6>( u"Image.RLEStrokesFilter" );
	}
	// Lets go of the replaced objects here and not during static destruction. The spies stay
	// registered, but their lookups of an original would throw from now on.
	static void TearDownTestSuite() { Originals().clear(); }
};

TEST_F( TransformerHelpersTest, EachHelperMakesItsSettingsInOrder )
{
	const Twk::CPtr<IImage> gray = MemoryImage( Image::ICT_Gray, 9, 7 );
	const Twk::CPtr<IImage> rgb = MemoryImage( Image::ICT_Color, 9, 7 );
	const Twk::CPtr<IImage> blackWhite = MemoryImage( Image::ICT_BlackWhite, 9, 7 );
	const Twk::CPtr<Image::IRegion> region = Twk::CreateObject<Image::IRegion>( u"Image.Region" );
	region->AssignRect( Twk::CRect( 0, 0, 9, 7 ) );
	const struct {
		const char* Name;
		// A stored call, so the helper runs in the loop after the log was cleared and not while
		// the table is being built.
		std::function<Twk::CPtr<IImage>()> Call;
		std::vector<std::string> Created;
		// The exact calls expected, values that equal a default or are zero included.
		// GrayMorphology( gray, 3, 5 ) shows how arguments map to pairs: 3 goes to setting 2, then
		// 5 to setting 1, then 0 to setting 3.
		std::vector<CSetting> Settings;
		const char* Transformer;
		Image::TImageColorType ResultType;
	} cases[] = {
		{ "ColorityConversionToRGB", [&] { return Image::ColorityConversionToRGB( gray.Ptr() ); }, {}, {},
			"Image.ColorityConversionToRGBTransformer", Image::ICT_Color },
		{ "ConvertColorityToGrayMode1", [&] { return Image::ConvertColorityToGrayMode1( rgb.Ptr() ); }, { "colority" }, { { 1, 1 } },
			"Image.ColorityConversionToGrayTransformer", Image::ICT_Gray },
		{ "ConvertToBlackWhite 127", [&] { return Image::ConvertToBlackWhite( gray.Ptr(), 127 ); }, { "colority" }, { { 3, 127 } },
			"Image.ColorityConversionToRLETransformer", Image::ICT_BlackWhite },
		{ "ConvertToBlackWhite 0", [&] { return Image::ConvertToBlackWhite( gray.Ptr(), 0 ); }, { "colority" }, { { 3, 0 } },
			"Image.ColorityConversionToRLETransformer", Image::ICT_BlackWhite },
		{ "RemoveGarbage with a region", [&] { return Image::RemoveGarbage( blackWhite.Ptr(), region.Ptr(), 10, nullptr ); }, { "garbage" },
			{ { 1, Address( region.Ptr() ) }, { 2, 10 }, { 3, 0 } }, "Image.GarbageRemovalTransformer", Image::ICT_BlackWhite },
		{ "RemoveGarbage without one", [&] { return Image::RemoveGarbage( blackWhite.Ptr(), nullptr, -1, nullptr ); }, { "garbage" },
			{ { 1, 0 }, { 2, -1 }, { 3, 0 } }, "Image.GarbageRemovalTransformer", Image::ICT_BlackWhite },
		{ "ExpandRLEStrokes", [&] { return Image::ExpandRLEStrokes( blackWhite.Ptr(), 2 ); }, { "expansion" }, { { 1, 2 }, { 2, 0 } },
			"Image.RLEStrokesExpansionTransformer", Image::ICT_BlackWhite },
		{ "GrayMorphology", [&] { return Image::GrayMorphology( gray.Ptr(), 3, 5 ); }, { "morphology" }, { { 2, 3 }, { 1, 5 }, { 3, 0 } },
			"Image.GrayMorphologyTransformer", Image::ICT_Gray },
		{ "RleStrokesFiltration", [&] { return Image::RleStrokesFiltration( blackWhite.Ptr(), 7 ); }, { "filtration" }, { { 1, 0 }, { 2, 7 } },
			"Image.RLEStrokesFilter", Image::ICT_BlackWhite },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		// Without this the objects and settings of the previous case would be counted in this one.
		Log().Clear();
		const Twk::CPtr<IImage> result = c.Call();
		EXPECT_EQ( Log().ParamsCreated, c.Created );
		EXPECT_EQ( Log().Settings, c.Settings );
		EXPECT_EQ( Log().Transformer, c.Transformer );
		// The transformer gets the object the helper set, or none, and no chain.
		EXPECT_EQ( Log().Params == nullptr, c.Created.empty() );
		EXPECT_EQ( Log().Chain, nullptr );
		// Stops the test here on a null result, because the next lines follow the pointer.
		ASSERT_NE( result, nullptr );
		EXPECT_EQ( result->GetColorType(), c.ResultType );
		EXPECT_EQ( result->GetImageInfo()->GetWidth(), 9 );
	}
	// The level alone changes: the first setting keeps the stand-in's default.
	ASSERT_FALSE( Original<Image::IColorityConversionParams>( CSpyColorityParams::Name ).GetBrightness() );
	Log().Clear();
	// Starts as true, so the false expected below must have been written by the spy during
	// Transform and cannot be the value left by Clear.
	Log().Brightness = true;
	Image::ConvertToBlackWhite( gray.Ptr(), 127 );
	EXPECT_FALSE( Log().Brightness );
}

// The chain must arrive at the transformer as the same object, and after the call it must hold one
// converter.
TEST_F( TransformerHelpersTest, OnlyRemoveGarbageHandsOnAChain )
{
	const Twk::CPtr<IImage> blackWhite = MemoryImage( Image::ICT_BlackWhite, 9, 7 );
	const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateCompoundCoordinatesConverter( Twk::CSize( 9, 7 ) );
	Log().Clear();
	// Garbage size 2 and a speck of exactly 2 pixels: the limit itself still counts as garbage.
	const Twk::CPtr<IImage> cleaned = Image::RemoveGarbage( blackWhite.Ptr(), nullptr, 2, chain.Ptr() );
	EXPECT_EQ( Log().Chain, chain.Ptr() );
	EXPECT_EQ( chain->GetCount(), 1 );
	// The 2-pixel speck is gone.
	const auto reader = Image::GetTypedImageReader<Image::CRleStroke>( cleaned.Ptr() );
	// A terminator as the first stroke means a line without black.
	EXPECT_TRUE( Image::IsTerminator( *reader->GetLine( 0 ) ) );
	reader->ReleaseLine( 0 );
}

// Parameters that are not of the helper's interface: the internal error.
class CForeignParams : public Twk::IObject {};

// Swaps the class behind one name for a while. The helper creates its parameters by name, so it
// gets an object that lacks the filtration interface.
TEST_F( TransformerHelpersTest, AFailedCastIsTheInternalError )
{
	// The registration is removed by class and not by name, which frees the name for the foreign
	// class in the next line.
	Twk::UnregisterCreateObjectFunction( typeid( CSpyFiltrationParams ) );
	Twk::RegisterCreateObjectFunction( &CreateSpy<CForeignParams>, typeid( CForeignParams ), CSpyFiltrationParams::Name );
	EXPECT_INTERNAL_ERROR( Image::RleStrokesFiltration( MemoryImage( Image::ICT_BlackWhite, 4, 4 ).Ptr(), 3 ) );
	// The spy has to be back before the last check. With the foreign class still in place the cast
	// would fail first, and the transformer's refusal of a gray page would not be reached.
	Twk::UnregisterCreateObjectFunction( typeid( CForeignParams ) );
	Twk::RegisterCreateObjectFunction( &CreateSpy<CSpyFiltrationParams>, typeid( CSpyFiltrationParams ), CSpyFiltrationParams::Name );
	// The transformer's own errors pass through.
	EXPECT_INTERNAL_ERROR( Image::RleStrokesFiltration( MemoryImage( Image::ICT_Gray, 4, 4 ).Ptr(), 3 ) );
}

} // namespace
