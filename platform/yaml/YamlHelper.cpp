/*
 * Walks a parsed YAML tree through references that carry a node together with its file, path and
 * include chain. GetChild and GetElement derive a new reference from a given one and finish by
 * calling ResolveIncludes, which swaps an include node for the root of the file it names.
 * References that descend from one root share an include state, which holds the files already
 * parsed and the running node count. The chain is separate for each branch and is what detects
 * cycles and depth.
 */
#include "platform/yaml/YamlHelper.h"

#include "platform/yaml/TextTools.h"
#include "platform/yaml/YamlIds.h"

#include "framework/Errors.h"
#include "framework/File.h"
#include "framework/FileSystem.h"

#include <unordered_map>

namespace Drennix::YamlHelper {

namespace {

class CFolderIncludeSource : public IIncludeSource {
public:
	explicit CFolderIncludeSource( const Twk::CUnicodeString& folder ) : folder( folder ) {}

	Twk::CUnicodeString GetFullName( const Twk::CUnicodeString& name ) const override { return Twk::FileSystem::Merge( folder, name ); }
	Twk::CUnicodeString ReadFile( const Twk::CUnicodeString& name ) const override
	{
		const Twk::CUnicodeString path = GetFullName( name );
		Twk::CFile file( path, Twk::CFile::modeRead );
		// Tested before the read, so an oversized file is never loaded into memory.
		if( file.GetLength() > Kelvary::CYamlParser::MaxTextLength ) {
			Twk::GenerateCheck( ERR_DX_YAMLHELPER_PARSE_ERROR, path, u"/", u"a text larger than 16 MiB" );
		}
		return TextTools::ReadText( file );
	}

private:
	const Twk::CUnicodeString folder;
};

// What the includes of one description share: the source, the files parsed
// so far and the nodes they added.
class CIncludeState : public Twk::IObject {
public:
	// The count starts with the size of the top tree, and ResolveIncludes adds to it.
	CIncludeState( const Twk::CPtr<IIncludeSource>& source, int64_t nodes ) : source( source ), nodes( nodes ) {}

	const Twk::CPtr<IIncludeSource> source;
	// Keyed by the name within the source. A file included from several places is parsed once and
	// its tree is shared.
	std::unordered_map<Twk::CUnicodeString, Twk::CPtr<Kelvary::IYamlBaseNode>> parsed;
	int64_t nodes;
};

// One link for each file on the way to a node, pointing towards the top file. Links do not change
// once made, so many references can share one, and each link keeps its parents alive.
class CIncludeChain : public Twk::IObject {
public:
	CIncludeChain( const Twk::CPtr<CIncludeState>& state, const Twk::CUnicodeString& file, const Twk::CPtr<const CIncludeChain>& parent, int depth ) :
		state( state ),
		file( file ),
		parent( parent ),
		depth( depth )
	{
	}

	const Twk::CPtr<CIncludeState> state;
	// The file of the source that holds the node; empty for a text of its own.
	const Twk::CUnicodeString file;
	const Twk::CPtr<const CIncludeChain> parent;
	const int depth;
};

} // namespace

Twk::CPtr<IIncludeSource> CreateFolderIncludeSource( const Twk::CUnicodeString& folder )
{
	return new CFolderIncludeSource( folder );
}

Twk::CPtr<Kelvary::IYamlBaseNode> GetRoot( const Kelvary::CYamlParser& parser )
{
	const int count = parser.DocumentsCount();
	if( count == 0 ) {
		return nullptr;
	}
	if( count == 1 ) {
		// A single document is returned as it is, so paths gain no extra index for it.
		return parser.RootNode( 0 );
	}
	Twk::CPtr<Kelvary::CYamlSequenceNode> documents = new Kelvary::CYamlSequenceNode();
	for( int i = 0; i < count; i++ ) {
		documents->AddChild( parser.RootNode( i ) );
	}
	return documents;
}

namespace {

int64_t TreeSize( const Twk::CPtr<Kelvary::IYamlBaseNode>& node )
{
	// A null value still counts as one node, as it does in the parser's own tree sizes.
	return node == nullptr ? 1 : node->GetTreeSize();
}

Twk::CPtr<const CIncludeChain> CreateChain( const Twk::CPtr<IIncludeSource>& source, const Twk::CUnicodeString& topFile,
	const Twk::CPtr<Kelvary::IYamlBaseNode>& root )
{
	return new CIncludeChain( new CIncludeState( source, TreeSize( root ) ), topFile, nullptr, 0 );
}

[[noreturn]] void RefuseInclude( const CNodeRef& reference, const Twk::CUnicodeString& reason )
{
	Twk::GenerateCheck( ERR_DX_YAMLHELPER_PARSE_ERROR, reference.FileName, reference.NodePath, reason );
}

Twk::CUnicodeString Quoted( const Twk::CUnicodeString& text )
{
	return Twk::CUnicodeString( u"'" ) + text + u"'";
}

} // namespace

CNodeRef CreateRootRef( const Kelvary::CYamlParser& parser, const Twk::CUnicodeString& fileName,
	const Twk::CPtr<IIncludeSource>& source, const Twk::CUnicodeString& topFile )
{
	TWK_ASSERT( source != nullptr );
	CNodeRef reference;
	// The node is set before the chain is made, because CreateChain counts its tree. A root that
	// is itself an include stays as it is here; ResolveIncludes replaces it.
	reference.Node = GetRoot( parser );
	reference.FileName = fileName;
	reference.NodePath = u"/";
	reference.Includes = CreateChain( source, topFile, reference.Node );
	return reference;
}

void ResolveIncludes( CNodeRef& reference )
{
	// Loops because the root of an included file may be an include too. Each round adds a link to
	// the chain, so the depth and cycle tests below also end such a series.
	while( reference.Node != nullptr && reference.Node->GetTag() == Twk::CUnicodeString( u"!include" ) ) {
		const Twk::CUnicodeString target = GetString( reference );
		Twk::CPtr<const CIncludeChain> chain( dynamic_cast<const CIncludeChain*>( reference.Includes.Ptr() ) );
		// Without a chain, the folder of the file becomes the source and the file itself the first
		// link, so including itself is caught. A new state is made here, so references that start
		// without a chain do not share a count.
		if( chain == nullptr ) {
			if( !Twk::FileSystem::IsAbsolute( reference.FileName ) ) {
				RefuseInclude( reference, u"an include in a text without a folder" );
			}
			chain = CreateChain( CreateFolderIncludeSource( Twk::FileSystem::GetFolder( reference.FileName ) ),
				Twk::FileSystem::GetName( reference.FileName ), reference.Node );
		}
		Twk::CUnicodeString inner;
		if( !target.IsEmpty() && ( target[0] == u'/' || target[0] == u'\\' ) ) {
			RefuseInclude( reference, Quoted( target ) + u" is an absolute path" );
		}
		if( !Twk::FileSystem::GetInnerPath( target, inner ) ) {
			RefuseInclude( reference, Quoted( target ) + u" is not a path inside the folder of its file" );
		}
		// The top file has depth 0. An include found at depth 15 still passes and makes a link of
		// depth 16; one found at depth 16 is refused.
		if( chain->depth >= MaxIncludeDepth ) {
			RefuseInclude( reference, Quoted( target ) + u" nests includes deeper than 16" );
		}
		// The target is relative to the including file, not to the top one: "b.yaml" named in
		// "parts/a.yaml" means "parts/b.yaml".
		const Twk::CUnicodeString name = Twk::FileSystem::GetDrivePath( chain->file ) + inner;
		// Only the files that led here are compared, so two sibling nodes may include the same
		// file. Links with an empty name belong to a text without a name in the source and are
		// skipped.
		for( const CIncludeChain* link = chain.Ptr(); link != nullptr; link = link->parent.Ptr() ) {
			if( !link->file.IsEmpty() && Twk::FileSystem::CmpNames( link->file, name ) == 0 ) {
				RefuseInclude( reference, Quoted( target ) + u" is already being included" );
			}
		}
		CIncludeState& state = *chain->state;
		auto parsed = state.parsed.find( name );
		if( parsed == state.parsed.end() ) {
			Kelvary::CYamlParser parser;
			parser.ParseString( state.source->ReadFile( name ), state.source->GetFullName( name ) );
			// Stored only after reading and parsing succeed, so a failed file leaves no entry
			// behind.
			parsed = state.parsed.emplace( name, GetRoot( parser ) ).first;
		}
		// Added for each include, even when the tree comes from the map: a file of 100 nodes
		// included three times adds 300. This bounds the work of a caller that walks the whole
		// description, which sharing alone would not.
		state.nodes += TreeSize( parsed->second );
		if( state.nodes > MaxIncludedNodes ) {
			RefuseInclude( reference, Quoted( target ) + u" makes the description hold too many nodes" );
		}
		// The path must be extended before FileName is replaced, as it records the including file:
		// "/a/" in "main.yaml" becomes "/a/@main.yaml->/".
		reference.NodePath += u"@" + reference.FileName + u"->/";
		reference.FileName = state.source->GetFullName( name );
		reference.Node = parsed->second;
		reference.Includes = new CIncludeChain( chain->state, name, chain, chain->depth + 1 );
	}
}

CNodeRef GetChild( const CNodeRef& reference, const Twk::CUnicodeString& key )
{
	CNodeRef child;
	child.FileName = reference.FileName;
	child.NodePath = reference.NodePath + key + u"/";
	child.Includes = reference.Includes;
	// A missing parent gives a missing child that still has its full path, so lookups can be
	// chained and a later error names the place.
	if( reference.Node == nullptr ) {
		return child;
	}
	const Kelvary::CYamlMappingNode* mapping = reference.Node->AsMappingNode();
	if( mapping == nullptr ) {
		Twk::GenerateCheck( ERR_DX_YAMLHELPER_MAPPING_EXPECTED, reference.FileName, reference.NodePath, Twk::CUnicodeString() );
	}
	if( mapping->HasChild( key ) ) {
		child.Node = mapping->GetChild( key );
	}
	// Comes last because it needs the child's file name, path and chain. It does nothing for a
	// null node.
	ResolveIncludes( child );
	return child;
}

CNodeRef GetElement( const CNodeRef& reference, int index )
{
	TWK_ASSERT( index >= 0 );
	CNodeRef element;
	element.FileName = reference.FileName;
	element.NodePath = reference.NodePath + Twk::CUnicodeString::FromInt( index ) + u"/";
	element.Includes = reference.Includes;
	if( reference.Node == nullptr ) {
		return element;
	}
	const Kelvary::CYamlSequenceNode* sequence = reference.Node->AsSequenceNode();
	if( sequence == nullptr ) {
		if( index == 0 ) {
			// The copy takes the path as well, so a lone value read as element 0 is reported
			// without an index in its path.
			element = reference;
		} else {
			element.Node.Release();
		}
	} else if( index < sequence->ChildCount() ) {
		element.Node = sequence->GetChild( index );
	}
	ResolveIncludes( element );
	return element;
}

void GetKeys( const CNodeRef& reference, Twk::CArray<Twk::CUnicodeString>& keys )
{
	keys.clear();
	if( reference.Node == nullptr ) {
		return;
	}
	const Kelvary::CYamlMappingNode* mapping = reference.Node->AsMappingNode();
	if( mapping == nullptr ) {
		Twk::GenerateCheck( ERR_DX_YAMLHELPER_MAPPING_EXPECTED, reference.FileName, reference.NodePath, Twk::CUnicodeString() );
	}
	for( int position = mapping->GetFirstPosition(); position != -1; position = mapping->GetNextPosition( position ) ) {
		keys.push_back( mapping->GetKey( position ) );
	}
}

Twk::CUnicodeString GetString( const CNodeRef& reference )
{
	const Kelvary::CYamlScalarNode* scalar = reference.Node == nullptr ? nullptr : reference.Node->AsScalarNode();
	// A missing value and a null value fail here just like a collection, so optional values need a
	// test of Node first.
	if( scalar == nullptr ) {
		Twk::GenerateCheck( ERR_DX_YAMLHELPER_SCALAR_EXPECTED, reference.FileName, reference.NodePath, Twk::CUnicodeString() );
	}
	return scalar->GetValue();
}

int GetCount( const CNodeRef& reference )
{
	if( reference.Node == nullptr ) {
		return 0;
	}
	const Kelvary::CYamlSequenceNode* sequence = reference.Node->AsSequenceNode();
	// Matches GetElement, so a loop from 0 to the count reads a lone value as a list of one.
	return sequence == nullptr ? 1 : sequence->ChildCount();
}

} // namespace Drennix::YamlHelper
