// The list of available format modules (CFileFormats) held by the extensions
// manager, the opener of a named file, and the choice of a format for a file
// by name or by content (COpenImageFileProcessor). The module's start-up makes
// the manager; the facade's opening operations choose through it.
#pragma once

#include "image/module/ImageFileFormat.h"

#include "framework/Containers.h"

#include <array>

namespace Image {

// The available formats in descending priority, equal priorities in the order
// they were added. No two report the same id.
class IFileFormats : public virtual Twk::IObject {
public:
	virtual int GetFormatCount() const = 0;
	// Not counted; internal error for an index outside the list.
	virtual IImageFileFormat* GetFormat( int index ) const = 0;
	// The listed format of that id, not counted; null when none.
	virtual IImageFileFormat* GetFormatById( TImageFileFormat id ) const = 0;
	// Internal error for null or an id already listed.
	virtual void AddFormat( IImageFileFormat* format ) = 0;
};

class CFileFormats : public IFileFormats {
public:
	int GetFormatCount() const override { return static_cast<int>( formats.size() ); }
	IImageFileFormat* GetFormat( int index ) const override;
	IImageFileFormat* GetFormatById( TImageFileFormat id ) const override;
	void AddFormat( IImageFileFormat* format ) override;

private:
	Twk::CArray<Twk::CPtr<IImageFileFormat>> formats;
};

// The registered names that the format list is filled from, in fill order.
extern const std::array<const char16_t*, 18> FormatClassNames;

// Owns the format list between the module's start-up and shut-down.
class CExtensionsManager : public virtual Twk::IObject {
public:
	CExtensionsManager();

	// Adds every registered, available format of FormatClassNames whose id is
	// not listed yet; a class that is no format is an internal error.
	void FillFileFormats();
	IFileFormats* GetFileFormats() const { return fileFormats.Ptr(); }

private:
	const Twk::CPtr<CFileFormats> fileFormats;
};

// The module's manager (null before start-up and after shut-down); made and
// filled by the start-up callback, released by the shut-down callback.
Twk::CPtr<CExtensionsManager> GetExtensionsManager();
void CreateExtensionsManager();
void ReleaseExtensionsManager();

// Opens a named file for reading, as many times as asked.
class CBaseFileOpener : public IBaseFileOpener {
public:
	// Internal error for an empty name; the file is not opened here.
	explicit CBaseFileOpener( const Twk::CUnicodeString& fileName );

	std::unique_ptr<Twk::CBaseFile> OpenBaseFile() override;
	Twk::CUnicodeString GetFileName() const override { return fileName; }

private:
	const Twk::CUnicodeString fileName;
};

// Whether a file's extension and a format's extension name the same thing:
// leading dots skipped, an empty extension matching nothing, case ignored.
bool ExtensionsMatch( const Twk::CUnicodeString& fileExtension, const Twk::CUnicodeString& formatExtension );

// One choice of a format over the list; returns listed formats, not counted.
class COpenImageFileProcessor {
public:
	// Internal error for a null list.
	explicit COpenImageFileProcessor( IFileFormats* fileFormats );

	// Formats reading in mode 0 whose extension matches, asked with
	// CanOpenFileName; then every such format. Null when none takes it.
	IImageFileFormat* FindFormatForFileName( const Twk::CUnicodeString& fileName ) const;
	// The same by TestSignature, formats of the excluded ids left out.
	IImageFileFormat* FindFormatForFile( IBaseFileOpener* opener ) const;

	// Ids that the choice by content never returns.
	static bool IsExcludedFromContentChoice( TImageFileFormat id );

private:
	const Twk::CPtr<IFileFormats> fileFormats;

	bool HasMatchingExtension( IImageFileFormat* format, const Twk::CUnicodeString& fileExtension ) const;
};

} // namespace Image
