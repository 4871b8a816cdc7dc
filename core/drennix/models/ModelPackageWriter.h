// Writes model packages as the model data locator reads them: a folder of
// model files, a zip archive of them with a "Description" entry, or a
// description file; string blobs as Base64 text of zlib data. For tests and
// examples.
#pragma once

#include "framework/String.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace Drennix {

class CModelPackageWriter {
public:
	// A model file; the name may hold sub-folders ("old/Classifier.cnnmodel").
	void AddFile( const Twk::CUnicodeString& name, const std::vector<uint8_t>& data );
	// A string blob of the data.
	void AddStringBlob( const Twk::CUnicodeString& name, const std::vector<uint8_t>& data );
	// A string blob given by its stored text as it is.
	void AddStringBlobText( const Twk::CUnicodeString& name, const Twk::CUnicodeString& text );
	void AddRedirect( const Twk::CUnicodeString& from, const Twk::CUnicodeString& to );
	void AddFallback( const Twk::CUnicodeString& from, const Twk::CUnicodeString& to );
	void AddTag( const Twk::CUnicodeString& tag, const Twk::CUnicodeString& item );
	void AddPackage( const Twk::CUnicodeString& path );
	// A description text of one's own in place of the one the calls above make.
	void SetDescription( const Twk::CUnicodeString& text );

	// The YAML description; empty when there is nothing to describe.
	Twk::CUnicodeString GetDescription() const;
	// The model files below the folder, which is made when missing.
	void WriteFolder( const Twk::CUnicodeString& folder ) const;
	// The model files and, when there is one, the description as the entry
	// "Description"; stored entries when deflate is false.
	void WriteZip( const Twk::CUnicodeString& path, bool deflate = true ) const;
	void WriteDescriptionFile( const Twk::CUnicodeString& path ) const;

	// Base64 text of the zlib stream of the data.
	static Twk::CUnicodeString EncodeStringBlob( const void* data, size_t size );

private:
	using CPairs = std::vector<std::pair<Twk::CUnicodeString, Twk::CUnicodeString>>;

	std::vector<std::pair<Twk::CUnicodeString, std::vector<uint8_t>>> files;
	CPairs blobs;
	CPairs redirects;
	CPairs fallbacks;
	CPairs tags;
	std::vector<Twk::CUnicodeString> packages;
	Twk::CUnicodeString ownDescription;
	bool hasOwnDescription = false;
};

} // namespace Drennix
