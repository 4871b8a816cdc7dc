/*
 * Gathers model files and description entries in memory and writes them out on request as a
 * folder, a zip archive or a lone description. The Add calls fill lists in call order without
 * looking for duplicates; the Write calls are const, so one writer can be written in several
 * forms. GetDescription turns the lists into YAML each time it is asked, and both the zip and the
 * description file take their text from it, while the folder gets the model files alone. A text
 * given to SetDescription wins over the lists whatever the order of the calls.
 */
#include "core/drennix/models/ModelPackageWriter.h"

#include "core/solbrand/Base64Coder.h"
#include "platform/yaml/YamlEmitter.h"
#include "platform/zip/ZipArchive.h"
#include "platform/zip/ZlibFile.h"

#include "framework/Errors.h"
#include "framework/File.h"
#include "framework/FileSystem.h"

#include <algorithm>

namespace Drennix {

namespace {

void EmitPairs( Kelvary::CYamlEmitter& emitter, const Twk::CUnicodeString& key, const std::vector<std::pair<Twk::CUnicodeString, Twk::CUnicodeString>>& pairs )
{
	// An empty list leaves its key out altogether instead of writing an empty mapping.
	if( pairs.empty() ) {
		return;
	}
	emitter.Scalar( key );
	emitter.BeginMapping();
	for( const auto& [name, value] : pairs ) {
		emitter.Scalar( name );
		emitter.Scalar( value );
	}
	emitter.EndMapping();
}

void WriteBytes( const Twk::CUnicodeString& path, const void* data, size_t size )
{
	Twk::CFile file( path, Twk::CFile::modeCreate | Twk::CFile::modeWrite );
	file.Write( data, size );
}

} // namespace

void CModelPackageWriter::AddFile( const Twk::CUnicodeString& name, const std::vector<uint8_t>& data )
{
	Twk::CUnicodeString inner;
	// The call inside the assertion also fills inner, the path the file is stored under, so the
	// expression has to be evaluated.
	TWK_ASSERT( Twk::FileSystem::GetInnerPath( name, inner ) );
	files.emplace_back( inner, data );
}

void CModelPackageWriter::AddStringBlob( const Twk::CUnicodeString& name, const std::vector<uint8_t>& data )
{
	// Encoded on adding, so blobs holds finished text whichever of the two calls supplied it.
	blobs.emplace_back( name, EncodeStringBlob( data.data(), data.size() ) );
}

void CModelPackageWriter::AddStringBlobText( const Twk::CUnicodeString& name, const Twk::CUnicodeString& text )
{
	blobs.emplace_back( name, text );
}

void CModelPackageWriter::AddRedirect( const Twk::CUnicodeString& from, const Twk::CUnicodeString& to )
{
	redirects.emplace_back( from, to );
}

void CModelPackageWriter::AddFallback( const Twk::CUnicodeString& from, const Twk::CUnicodeString& to )
{
	fallbacks.emplace_back( from, to );
}

void CModelPackageWriter::AddTag( const Twk::CUnicodeString& tag, const Twk::CUnicodeString& item )
{
	tags.emplace_back( tag, item );
}

void CModelPackageWriter::AddPackage( const Twk::CUnicodeString& path )
{
	packages.push_back( path );
}

void CModelPackageWriter::SetDescription( const Twk::CUnicodeString& text )
{
	ownDescription = text;
	hasOwnDescription = true;
}

Twk::CUnicodeString CModelPackageWriter::GetDescription() const
{
	if( hasOwnDescription ) {
		return ownDescription;
	}
	// Files do not count here: a writer holding files alone has an empty description, and WriteZip
	// then adds no entry for it.
	if( redirects.empty() && fallbacks.empty() && blobs.empty() && tags.empty() && packages.empty() ) {
		return Twk::CUnicodeString();
	}
	Kelvary::CYamlEmitter emitter;
	emitter.BeginMapping();
	EmitPairs( emitter, u"Redirects", redirects );
	EmitPairs( emitter, u"Fallbacks", fallbacks );
	EmitPairs( emitter, u"StringBlobs", blobs );
	if( !tags.empty() ) {
		// Each tag once, with its items in the order given.
		emitter.Scalar( u"Tags" );
		emitter.BeginMapping();
		std::vector<Twk::CUnicodeString> written;
		// The outer loop finds the first appearance of a tag, the inner one gathers its items: (a,
		// 1), (b, 2), (a, 3) gives a with 1 and 3, then b with 2.
		for( const auto& [tag, first] : tags ) {
			if( std::find( written.begin(), written.end(), tag ) != written.end() ) {
				continue;
			}
			written.push_back( tag );
			emitter.Scalar( tag );
			emitter.BeginSequence();
			for( const auto& [otherTag, item] : tags ) {
				if( otherTag == tag ) {
					emitter.Scalar( item );
				}
			}
			emitter.EndSequence();
		}
		emitter.EndMapping();
	}
	if( !packages.empty() ) {
		emitter.Scalar( u"Packages" );
		emitter.BeginSequence();
		for( const Twk::CUnicodeString& path : packages ) {
			emitter.Scalar( path );
		}
		emitter.EndSequence();
	}
	emitter.EndMapping();
	return emitter.GetText() + u"\n";
}

void CModelPackageWriter::WriteFolder( const Twk::CUnicodeString& folder ) const
{
	Twk::FileSystem::CreateDirectory( folder );
	for( const auto& [name, data] : files ) {
		const Twk::CUnicodeString path = Twk::FileSystem::Merge( folder, name );
		// A name such as "old/Classifier.cnnmodel" needs its sub-folder in place before the file
		// can be created.
		Twk::FileSystem::CreateDirectory( Twk::FileSystem::GetFolder( path ) );
		WriteBytes( path, data.data(), data.size() );
	}
}

void CModelPackageWriter::WriteZip( const Twk::CUnicodeString& path, bool deflate ) const
{
	Zlib::CZipArchiveWriter zip( path );
	for( const auto& [name, data] : files ) {
		zip.AddFile( name, data.data(), data.size(), deflate );
	}
	const Twk::CUnicodeString description = GetDescription();
	// An empty text given through SetDescription still makes an entry, of zero bytes; empty lists
	// make none.
	if( !description.IsEmpty() || hasOwnDescription ) {
		const std::string text = description.ToUtf8();
		zip.AddFile( u"Description", text.data(), text.size(), deflate );
	}
	zip.Close();
}

void CModelPackageWriter::WriteDescriptionFile( const Twk::CUnicodeString& path ) const
{
	const std::string text = GetDescription().ToUtf8();
	WriteBytes( path, text.data(), text.size() );
}

Twk::CUnicodeString CModelPackageWriter::EncodeStringBlob( const void* data, size_t size )
{
	Twk::CMemoryFile compressed;
	{
		Zlib::CZlibFile zlib;
		zlib.Open( compressed, Zlib::CZlibFile::D_Write, Zlib::CZlibFile::ZlibMode );
		zlib.Write( data, size );
		// Closing ends the zlib stream; deflate may hold output back until then, so the bytes are
		// read only afterwards.
		zlib.Close();
	}
	static const Solbrand::CBase64Coder coder( Solbrand::Base64Alphabet, '=' );
	return Twk::CUnicodeString::FromUtf8( coder.Encode( compressed.Bytes().data(), compressed.Bytes().size() ) );
}

} // namespace Drennix
