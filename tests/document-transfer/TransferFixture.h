// Fixtures of the transfer tests: records through the facade, their entries
// listed, and documents made in a folder or a temporary one.
#pragma once

#include "tests/document-creation/CreationFixture.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include "image/module/ImageServices.h"

#include "framework/Archive.h"
#include "framework/Factory.h"
#include "framework/File.h"
#include "framework/FileSystem.h"

#include <string>
#include <vector>

namespace TransferFixtures {

using TestSupport::CBytes;
using Twk::CPtr;
using Twk::CUnicodeString;

inline CPtr<Image::IImageServices> Services()
{
	return Image::GetImageServices();
}

// The record of the document in the inline or the shared form.
inline CBytes StoredRecord( Image::IImageDocument* document, bool shared )
{
	CPtr<Image::IImageDocument> held( document );
	return TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) {
		if( shared ) {
			Services()->SerializeImageDocumentShared( archive, held );
		} else {
			Services()->SerializeImageDocument( archive, held );
		}
	} );
}

// Loads a record through the facade into document; answers the error raised
// with its name ("" when none).
inline std::string LoadRecord( const CBytes& bytes, bool shared, CPtr<Image::IImageDocument>& document )
{
	return TestSupport::RaisedErrorWithName( [&] {
		TestSupport::LoadBytes( bytes, [&]( Twk::CArchive& archive ) {
			if( shared ) {
				Services()->SerializeImageDocumentShared( archive, document );
			} else {
				Services()->SerializeImageDocument( archive, document );
			}
		} );
	} );
}

struct CRecordEntry {
	std::string Name;
	int64_t Length = 0;
	bool Shared = false;
	// Inline entries: the bytes.
	CBytes Bytes;
	friend bool operator==( const CRecordEntry&, const CRecordEntry& ) = default;
};

// The entries of an inline record, or of a shared record of a folder in the
// temporary root, in their order.
inline std::vector<CRecordEntry> RecordEntries( const CBytes& bytes, bool shared )
{
	std::vector<CRecordEntry> entries;
	TestSupport::LoadBytes( bytes, [&]( Twk::CArchive& archive ) {
		EXPECT_EQ( archive.SerializeVersion( 1 ), 1 );
		if( shared ) {
			bool inMemory = false;
			int32_t writer = 0;
			archive >> inMemory >> writer;
			EXPECT_TRUE( inMemory );
			EXPECT_EQ( writer, ::getpid() );
		}
		for( const bool sharedList : { false, true } ) {
			if( sharedList && !shared ) {
				break;
			}
			int32_t count = 0;
			archive >> count;
			for( int32_t index = 0; index < count; ++index ) {
				CUnicodeString name;
				CRecordEntry entry;
				archive >> name >> entry.Length;
				entry.Name = name.ToUtf8();
				entry.Shared = sharedList;
				if( sharedList ) {
					uint64_t handle = 0;
					archive >> handle;
				} else {
					entry.Bytes.resize( static_cast<size_t>( entry.Length ) );
					archive.Read( entry.Bytes.data(), entry.Bytes.size() );
				}
				entries.push_back( entry );
			}
		}
	} );
	return entries;
}

inline std::vector<std::string> EntryNames( const std::vector<CRecordEntry>& entries, bool shared )
{
	std::vector<std::string> names;
	for( const CRecordEntry& entry : entries ) {
		if( entry.Shared == shared ) {
			names.push_back( entry.Name );
		}
	}
	return names;
}

// Folders in this process's temporary root.
inline std::vector<std::string> TemporaryFolders()
{
	return DocumentFixtures::FolderNames( Twk::FileSystem::GetVirtualRootDir() );
}

// The string record of a text: compact unit count, UTF-16LE units.
inline CBytes StringBytes( const std::u16string& text )
{
	return TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) { archive << CUnicodeString( text ); } );
}

} // namespace TransferFixtures
