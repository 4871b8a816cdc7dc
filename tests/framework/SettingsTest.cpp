// Settings come from the host's call, then the settings file, then the default;
// cached settings are read once.
#include "framework/Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

// Each test runs against its own small settings file, named through an environment variable and
// loaded by an explicit reload. Values set by the host's call live outside that file and take
// precedence, so several tests remove theirs at the end. The tests then read through setting
// objects, which either look the value up at each Get or keep the first one found.
class SettingsTest : public testing::Test {
protected:
	// One file per test: CTest runs the tests of this program side by side.
	std::string path = testing::TempDir() + "settings-" + testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini";

	void SetUp() override
	{
		std::ofstream file( path );
		// FromFile stands in both sections with different values, so a lookup that ignored the
		// section would be noticed.
		file << "; comment\n[Image]\nFromFile = file value\nOverridden=file\nFlag=yes\n[Other]\nFromFile=other section\n";
		// Closing writes out the buffered text; the reload below would otherwise find an
		// incomplete file.
		file.close();
		::setenv( "IMAGE_SETTINGS_FILE", path.c_str(), 1 );
		Twk::ReloadSettingsFile();
	}
	void TearDown() override
	{
		::unsetenv( "IMAGE_SETTINGS_FILE" );
		// Reloading after the variable is gone drops this test's values before the next test
		// starts.
		Twk::ReloadSettingsFile();
		std::remove( path.c_str() );
	}
};

TEST_F( SettingsTest, HostCallThenFileThenDefault )
{
	Twk::SetSetting( u"Image", u"Overridden", u"host" );
	const Twk::CSetup<Twk::CUnicodeString> fromFile( u"Image", u"FromFile", u"default" );
	// The key is written in lower case here and still finds "Overridden", so names match without
	// regard to case.
	const Twk::CSetup<Twk::CUnicodeString> overridden( u"Image", u"overridden", u"default" );
	const Twk::CSetup<Twk::CUnicodeString> absent( u"Image", u"Absent", u"default" );
	EXPECT_EQ( fromFile.Get(), Twk::CUnicodeString( u"file value" ) );
	EXPECT_EQ( overridden.Get(), Twk::CUnicodeString( u"host" ) );
	EXPECT_EQ( absent.Get(), Twk::CUnicodeString( u"default" ) );
	const Twk::CSetup<Twk::CUnicodeString> otherSection( u"Other", u"FromFile", u"" );
	EXPECT_EQ( otherSection.Get(), Twk::CUnicodeString( u"other section" ) );
	Twk::RemoveSetting( u"Image", u"Overridden" );
	// The same object now gives the file's value, so a plain setting looks again at each Get.
	EXPECT_EQ( overridden.Get(), Twk::CUnicodeString( u"file" ) );
}

TEST_F( SettingsTest, ByteOrderMarkBeforeTheFirstSectionIsSkipped )
{
	// The unnamed stream closes at the end of the statement, so the text is on disk before the
	// reload.
	std::ofstream( path ) << "\xEF\xBB\xBF[Image]\nFromFile=after the mark\n";
	Twk::ReloadSettingsFile();
	EXPECT_EQ( ( Twk::CSetup<Twk::CUnicodeString>( u"Image", u"FromFile", u"default" ).Get() ), Twk::CUnicodeString( u"after the mark" ) );
}

TEST_F( SettingsTest, ConversionsFallBackToTheDefault )
{
	Twk::SetSetting( u"Image", u"Number", u"12" );
	Twk::SetSetting( u"Image", u"Broken", u"twelve" );
	EXPECT_TRUE( ( Twk::CSetup<bool>( u"Image", u"Flag", false ).Get() ) );
	EXPECT_EQ( ( Twk::CSetup<int>( u"Image", u"Number", 3 ).Get() ), 12 );
	// "twelve" is present but is no number, so the result is the default 3, as if the setting were
	// missing.
	EXPECT_EQ( ( Twk::CSetup<int>( u"Image", u"Broken", 3 ).Get() ), 3 );
	EXPECT_FALSE( ( Twk::CSetup<bool>( u"Image", u"Broken", false ).Get() ) );
}

TEST_F( SettingsTest, CachedSettingIsReadOnce )
{
	Twk::SetSetting( u"Image", u"Cached", u"first" );
	const Twk::CCacheSetup<Twk::CUnicodeString> cached( u"Image", u"Cached", u"" );
	EXPECT_EQ( cached.Get(), Twk::CUnicodeString( u"first" ) );
	Twk::SetSetting( u"Image", u"Cached", u"second" );
	// The first Get fixed the value, so the later change to "second" goes unseen by this object.
	EXPECT_EQ( cached.Get(), Twk::CUnicodeString( u"first" ) );
	Twk::RemoveSetting( u"Image", u"Cached" );
}

TEST_F( SettingsTest, EnumeratedSettingReadsItsTable )
{
	// A null name ends the table. The value comes from the entry and not from its position: "Jpeg"
	// is at index 2 but stands for 3.
	static const Twk::CEnum<int> table[] = { { 0, u"Default" }, { 1, u"Zip" }, { 3, u"Jpeg" }, { 2, u"False" }, { 0, nullptr } };
	Twk::SetSetting( u"Image", u"Compression", u"jpeg" );
	Twk::SetSetting( u"Image", u"Unknown", u"Bzip" );
	// "jpeg" matches "Jpeg" regardless of case.
	EXPECT_EQ( Twk::CCacheSetupEnum( u"Image", u"Compression", 0, table ).Get(), 3 );
	// "Bzip" is not in the table, so the default 0 is returned.
	EXPECT_EQ( Twk::CCacheSetupEnum( u"Image", u"Unknown", 0, table ).Get(), 0 );
	Twk::RemoveSetting( u"Image", u"Compression" );
	Twk::RemoveSetting( u"Image", u"Unknown" );
}

} // namespace
