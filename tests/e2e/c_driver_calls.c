/* Calls as a C driver makes them: C lets any number stand in an enumeration argument. */
#include "tovo/tovo.h"

tovoErrorInfo* e2eRelationsWithRawType(void* stmt, const char* catalogName, const char* schemaName,
                                       const char* relationName, int type);

tovoErrorInfo* e2eRelationsWithRawType(void* stmt, const char* catalogName, const char* schemaName,
                                       const char* relationName, int type) {
  return tovo_relations(stmt, catalogName, schemaName, relationName, (RelationType)type);
}
