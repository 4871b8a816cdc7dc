// The YAML library's parser and its nodes, over yaml-cpp. A parsed text is a
// list of documents, each a tree of mapping, sequence and scalar nodes (null
// for an empty or null value); an alias shares the node of its anchor. Read by
// the core library's YAML helper for model package descriptions.
#pragma once

#include "framework/Object.h"
#include "framework/String.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Kelvary {

class CYamlMappingNode;
class CYamlSequenceNode;
class CYamlScalarNode;

class IYamlBaseNode : public Twk::IObject {
public:
	// The node's tag ("!include", "tag:yaml.org,2002:str"); empty for none.
	virtual const Twk::CUnicodeString& GetTag() const = 0;
	// The node as its kind; null when it is of another kind.
	virtual CYamlMappingNode* AsMappingNode() { return nullptr; }
	virtual CYamlSequenceNode* AsSequenceNode() { return nullptr; }
	virtual CYamlScalarNode* AsScalarNode() { return nullptr; }
	// The nodes of this tree, with every alias counted as the nodes it stands for.
	virtual int64_t GetTreeSize() const = 0;
};

class CYamlNodeBase : public IYamlBaseNode {
public:
	explicit CYamlNodeBase( const Twk::CUnicodeString& tag ) : tag( tag ) {}
	const Twk::CUnicodeString& GetTag() const override { return tag; }
	int64_t GetTreeSize() const override { return treeSize; }

protected:
	int64_t treeSize = 1;

private:
	Twk::CUnicodeString tag;
};

class CYamlScalarNode : public CYamlNodeBase {
public:
	CYamlScalarNode( const Twk::CUnicodeString& tag, const Twk::CUnicodeString& value ) : CYamlNodeBase( tag ), value( value ) {}
	CYamlScalarNode* AsScalarNode() override { return this; }
	const Twk::CUnicodeString& GetValue() const { return value; }

private:
	Twk::CUnicodeString value;
};

class CYamlSequenceNode : public CYamlNodeBase {
public:
	explicit CYamlSequenceNode( const Twk::CUnicodeString& tag = Twk::CUnicodeString() ) : CYamlNodeBase( tag ) {}
	CYamlSequenceNode* AsSequenceNode() override { return this; }
	int ChildCount() const { return static_cast<int>( children.size() ); }
	// The child at index (null for a null value); an index out of range is an internal error.
	Twk::CPtr<IYamlBaseNode> GetChild( int index ) const;
	void AddChild( const Twk::CPtr<IYamlBaseNode>& node );

private:
	std::vector<Twk::CPtr<IYamlBaseNode>> children;
};

class CYamlMappingNode : public CYamlNodeBase {
public:
	explicit CYamlMappingNode( const Twk::CUnicodeString& tag = Twk::CUnicodeString() ) : CYamlNodeBase( tag ) {}
	CYamlMappingNode* AsMappingNode() override { return this; }
	bool HasChild( const Twk::CUnicodeString& key ) const { return index.count( key ) != 0; }
	// The value of the key (null for a null value or a missing key).
	Twk::CPtr<IYamlBaseNode> GetChild( const Twk::CUnicodeString& key ) const;
	// Positions walk the keys in the order of the text; -1 ends.
	int GetFirstPosition() const { return entries.empty() ? -1 : 0; }
	int GetNextPosition( int position ) const { return position + 1 < static_cast<int>( entries.size() ) ? position + 1 : -1; }
	const Twk::CUnicodeString& GetKey( int position ) const;
	// Adds a key; false when the mapping has it already.
	bool AddChild( const Twk::CUnicodeString& key, const Twk::CPtr<IYamlBaseNode>& node );

private:
	std::vector<std::pair<Twk::CUnicodeString, Twk::CPtr<IYamlBaseNode>>> entries;
	std::unordered_map<Twk::CUnicodeString, size_t> index;
};

// Parses YAML texts and files. Text that is not YAML, a mapping key that is
// not a scalar, a key given twice, an alias of a node that is not complete,
// and aliases that stand for more nodes than the text length plus 65536
// raise ERR_DX_YAMLHELPER_PARSE_ERROR (file name, place in the text, reason).
class CYamlParser {
public:
	// Texts and files above this many bytes are refused.
	static constexpr int64_t MaxTextLength = int64_t{ 16 } << 20;

	// fileName names the text in messages; empty stands for the message
	// MSG_DX_YAMLHELPER_YAML_IN_MEMORY.
	void ParseString( const Twk::CUnicodeString& text, const Twk::CUnicodeString& fileName = Twk::CUnicodeString() );
	// Reads the file as text by its byte-order mark and parses it; a file
	// above MaxTextLength is refused unread. flags must be 0.
	void ParseFile( const Twk::CUnicodeString& fileName, int flags );

	int DocumentsCount() const { return static_cast<int>( documents.size() ); }
	// The root of a document (null for an empty or null document).
	Twk::CPtr<IYamlBaseNode> RootNode( int index ) const;

private:
	std::vector<Twk::CPtr<IYamlBaseNode>> documents;
};

} // namespace Kelvary
