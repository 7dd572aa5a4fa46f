Sub Go(x)
  On Error Resume Next
  Dim a(3), i, s
  For i = 0 To 5 Step 2
    a(i) = i / (i - 2)
    If Err.Number <> 0 Then s = s & Err.Number : Err.Clear
  Next
  ReDim Preserve a(10)
  Select Case x
    Case 1 To 3: s = s & "low"
    Case Is > 5: s = s & "high"
    Case Else: s = s & Null
  End Select
  Execute "s = s & Len(s)"
  Dim re: Set re = New RegExp
  re.Pattern = "(\d)+": re.Global = True
  s = re.Replace(s, "<$1>") & DateAdd("d", 3, #2024-02-28#) & FormatNumber(1234.5)
End Sub
