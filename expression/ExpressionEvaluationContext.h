#pragma once

class ExpressionQueryResults;
struct ExpressionClientInfo;

// What the evaluation tree reads for the client being decided. The builder
// owns one and rewrites it before each evaluation; the nodes keep a pointer
// to it, so it must outlive the tree. Either member may be null, which reads
// as an absent record.
struct ExpressionEvaluationContext
{
    const ExpressionQueryResults *queryResults = nullptr;
    const ExpressionClientInfo *clientInfo = nullptr;
};
