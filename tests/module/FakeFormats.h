// Format modules for the tests of the format list and the opening operations:
// each reports what it is told to and logs every question it is asked.
#pragma once

#include "image/module/FileFormats.h"

#include "framework/File.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace FakeFormats {

// Questions asked, in order, as "<name>.<operation>".
inline std::vector<std::string>& Log()
{
	// A static local of an inline function is one object for the whole program, so all fakes write
	// to the same log. It outlives each test, and a test that compares the full log has to clear
	// it first.
	static std::vector<std::string> log;
	return log;
}

// Carries only the id and the name it was opened with, which is enough for a test to tell which
// format opened the file and under what name.
class CFakeImageFile : public Image::IImageFile {
public:
	CFakeImageFile( Image::TImageFileFormat id, const Twk::CUnicodeString& name ) : id( id ), name( name ) {}

	int GetPageCount() override { return 0; }
	// The page count is 0, so no index is valid and a request for a page is an internal error.
	Twk::CPtr<Image::IImage> GetPageImage( int ) override { TWK_INTERNAL_ERROR( "no pages" ); }
	Image::TImageFileFormat GetFormatId() const override { return id; }
	Twk::CUnicodeString GetFileName() const override { return name; }

private:
	Image::TImageFileFormat id;
	Twk::CUnicodeString name;
};

// The tests fill this with designated initializers, which must follow the order of declaration, so
// moving a member breaks them. With the defaults a format is available and reads, but takes no
// file by name or by content.
struct CFakeSettings {
	std::string Name = "fake";
	Image::TImageFileFormat Id = 100;
	int32_t Priority = 0;
	std::vector<Twk::CUnicodeString> Extensions = {};
	bool Available = true;
	bool Reads = true;
	// Names taken: all, or those that end so.
	bool TakesName = false;
	Twk::CUnicodeString NameSuffix = {};
	// The content test; null takes nothing.
	std::function<bool( Twk::CBaseFile& )> TakesContent = {};
};

// The virtual base lets a derived class that also reaches IImageFileFormat virtually through
// another interface hold a single copy of it.
class CFakeFormat : public virtual Image::IImageFileFormat {
public:
	explicit CFakeFormat( CFakeSettings settings ) : settings( std::move( settings ) ) {}

	Image::TImageFileFormat GetFormatId() const override { return settings.Id; }
	Twk::CUnicodeString GetFormatName() const override { return Twk::CUnicodeString::FromUtf8( settings.Name ); }
	void GetExtensions( Twk::CArray<Twk::CUnicodeString>& extensions ) const override
	{
		// Appends, so whatever the caller's array already holds stays.
		extensions.insert( extensions.end(), settings.Extensions.begin(), settings.Extensions.end() );
	}
	Twk::CUnicodeString GetMimeType() const override { return u"application/x-fake"; }
	bool IsAvailable() const override { return settings.Available; }
	bool SupportsMode( int mode ) const override
	{
		// The mode becomes part of the entry, as in "a.SupportsMode0". Getters such as IsAvailable
		// and GetExtensions leave no entry, so they do not appear in the expected logs.
		Log().push_back( settings.Name + ".SupportsMode" + std::to_string( mode ) );
		return settings.Reads;
	}
	bool CanWriteColorType( Image::TImageColorType ) const override { return false; }
	bool TestSignature( Image::IBaseFileOpener* opener ) override
	{
		Log().push_back( settings.Name + ".TestSignature" );
		// Logged before this check, so a refusal shows in the log too; without a content test the
		// opener is never used.
		if( !settings.TakesContent ) {
			return false;
		}
		const std::unique_ptr<Twk::CBaseFile> file = opener->OpenBaseFile();
		return settings.TakesContent( *file );
	}
	bool CanOpenFileName( const Twk::CUnicodeString& fileName ) override
	{
		Log().push_back( settings.Name + ".CanOpenFileName" );
		return settings.TakesName && fileName.EndsWith( settings.NameSuffix );
	}
	Twk::CPtr<Image::IImageFile> OpenFile( Image::IBaseFileOpener* opener ) override
	{
		Log().push_back( settings.Name + ".OpenFile" );
		// The name comes from the opener, and the content is not opened.
		return Twk::CPtr<Image::IImageFile>( new CFakeImageFile( settings.Id, opener->GetFileName() ) );
	}
	Twk::CPtr<Image::IImageFile> OpenFileByName( const Twk::CUnicodeString& fileName ) override
	{
		Log().push_back( settings.Name + ".OpenFileByName" );
		return Twk::CPtr<Image::IImageFile>( new CFakeImageFile( settings.Id, fileName ) );
	}
	// Writing is not faked: every colour type is refused, and asking for a writer is an internal
	// error.
	Twk::CPtr<Image::IImageFileWriter> CreateWriter( const Twk::CUnicodeString& ) override { TWK_INTERNAL_ERROR( "fake" ); }
	Twk::CPtr<Image::IImageFileWriter> CreateWriter( Twk::CBaseFile* ) override { TWK_INTERNAL_ERROR( "fake" ); }
	Twk::CPtr<Image::IImageWriteParams> CreateWriteParams() const override { return nullptr; }
	int32_t GetPriority() const override { return settings.Priority; }

private:
	CFakeSettings settings;
};

// A PDF module: opened by name with options only.
class CFakePdfFormat : public CFakeFormat, public Image::IPdfImageFileFormat {
public:
	explicit CFakePdfFormat( CFakeSettings settings ) : CFakeFormat( std::move( settings ) ) {}

	Twk::CPtr<Image::IImageFile> OpenPdfFileByName( const Twk::CUnicodeString& fileName, const void* options ) override
	{
		// Only the address is kept, for a test to compare; the options are never read.
		lastOptions = options;
		// The prefix is fixed, so the entry is the same whatever name the settings give.
		Log().push_back( "pdf.OpenPdfFileByName" );
		return Twk::CPtr<Image::IImageFile>( new CFakeImageFile( GetFormatId(), fileName ) );
	}

	// Static, so a test can read it without reaching the instance; it keeps its value until the
	// next opening by any instance.
	static inline const void* lastOptions = nullptr;
};

// A fake class of its own type (N tells them apart), for registration by
// name; its settings are set before the format list is filled.
template<class TBase, int N>
class CRegisteredFake : public TBase {
public:
	// The base gets a copy of the settings, so later changes to Settings() affect only instances
	// made afterwards.
	CRegisteredFake() : TBase( Settings() ) {}
	static CFakeSettings& Settings()
	{
		static CFakeSettings settings;
		return settings;
	}
	// Takes no arguments, as the factory calls it, which is why the settings have to come from the
	// static above.
	static Twk::CPtr<Twk::IObject> Create() { return Twk::CPtr<Twk::IObject>( static_cast<Twk::IObject*>( new CRegisteredFake ) ); }
};

inline Twk::CPtr<Image::IImageFileFormat> Fake( CFakeSettings settings )
{
	return Twk::CPtr<Image::IImageFileFormat>( new CFakeFormat( std::move( settings ) ) );
}

// Content tests over the first bytes.
inline std::function<bool( Twk::CBaseFile& )> StartsWith( std::string prefix )
{
	// The prefix is captured by value because the returned function outlives this call.
	return [prefix]( Twk::CBaseFile& file ) {
		std::string start( prefix.size(), '\0' );
		const size_t n = file.Read( start.data(), start.size() );
		// A file shorter than the prefix gives n below its size and is refused. An empty prefix
		// reads 0 bytes and so matches every file, even an empty one.
		return n == prefix.size() && start == prefix;
	};
}

} // namespace FakeFormats
