// The core library's reading of YAML values by key and index. Every value
// keeps the name of the file it came from and its path in the tree, so that a
// value of the wrong shape is reported with both; nodes tagged "!include"
// stand for the root of another YAML file of the same include source; a
// stream of several documents reads as one sequence. Used by the model data
// locator for package descriptions.
#pragma once

#include "platform/yaml/YamlParser.h"

#include "framework/Containers.h"
#include "framework/Object.h"
#include "framework/String.h"

namespace Drennix::YamlHelper {

// Where "!include" finds its files: a folder on disk, the entries of an
// archive. Names are relative, with '/' between their parts.
class IIncludeSource : public Twk::IObject {
public:
	// The name of a file of the source in messages.
	virtual Twk::CUnicodeString GetFullName( const Twk::CUnicodeString& name ) const = 0;
	// The text of a file of the source. A file above
	// Kelvary::CYamlParser::MaxTextLength is refused unread with
	// ERR_DX_YAMLHELPER_PARSE_ERROR; one that cannot be read raises the
	// source's own error.
	virtual Twk::CUnicodeString ReadFile( const Twk::CUnicodeString& name ) const = 0;
};

// The files of a folder on disk.
Twk::CPtr<IIncludeSource> CreateFolderIncludeSource( const Twk::CUnicodeString& folder );

// A value: its node (null when missing), the file it came from and its path.
struct CNodeRef {
	Twk::CPtr<Kelvary::IYamlBaseNode> Node;
	Twk::CUnicodeString FileName;
	Twk::CUnicodeString NodePath;
	// The chain of includes that led to the node, which says where its own
	// includes are read (made by CreateRootRef and ResolveIncludes); null: the
	// folder of an absolute FileName, and no includes for any other.
	Twk::CPtr<const Twk::IObject> Includes;
};

// Includes nest at most this deep.
constexpr int MaxIncludeDepth = 16;
// The nodes that a description may hold with its includes, each include and
// alias counted as the nodes it stands for.
constexpr int64_t MaxIncludedNodes = int64_t{ 1 } << 24;

// The root of a parsed text: null without a document, a new sequence of the
// documents' roots when there are several.
Twk::CPtr<Kelvary::IYamlBaseNode> GetRoot( const Kelvary::CYamlParser& parser );
// The reference of a parsed text's root (path "/", named fileName in
// messages) whose includes read from the source; topFile is the name of the
// text itself in the source (may be empty).
CNodeRef CreateRootRef( const Kelvary::CYamlParser& parser, const Twk::CUnicodeString& fileName,
	const Twk::CPtr<IIncludeSource>& source, const Twk::CUnicodeString& topFile );

// Replaces a node tagged exactly "!include" by the root of the file it names,
// again while the result is one: the name (a scalar, else
// ERR_DX_YAMLHELPER_SCALAR_EXPECTED) is taken relative to the folder of the
// file that holds the node. An absolute name, a name with a ".." part,
// a file already in the chain, a chain deeper than MaxIncludeDepth and a
// description above MaxIncludedNodes raise ERR_DX_YAMLHELPER_PARSE_ERROR
// (file name, node path, reason).
void ResolveIncludes( CNodeRef& reference );

// The child of a mapping (node null when missing); a node that is not a
// mapping raises ERR_DX_YAMLHELPER_MAPPING_EXPECTED. Includes resolved.
CNodeRef GetChild( const CNodeRef& reference, const Twk::CUnicodeString& key );
// The element of a sequence (node null when missing); a node that is not a
// sequence is its own element 0. Includes resolved.
CNodeRef GetElement( const CNodeRef& reference, int index );
// The keys of a mapping in the order of the text; none for a null node; a node
// that is not a mapping raises ERR_DX_YAMLHELPER_MAPPING_EXPECTED.
void GetKeys( const CNodeRef& reference, Twk::CArray<Twk::CUnicodeString>& keys );
// The text of a scalar; anything else raises ERR_DX_YAMLHELPER_SCALAR_EXPECTED.
Twk::CUnicodeString GetString( const CNodeRef& reference );
// 0 for a null node, 1 for a node that is not a sequence, else its length.
int GetCount( const CNodeRef& reference );

} // namespace Drennix::YamlHelper
