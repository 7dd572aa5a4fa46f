Option Explicit
Dim g
g = 10
Function Fact(n)
  If n <= 1 Then Fact = 1 Else Fact = n * Fact(n - 1)
End Function
Sub Inc(x)
  x = x + 1
End Sub
Function Main()
  Dim a, s, i
  a = 5
  Inc a
  s = ""
  For i = 1 To 5
    s = s & i
  Next
  Dim arr(3)
  arr(0) = "x"
  Select Case a
    Case 1, 2: s = s & "no"
    Case 5 To 7: s = s & "-range"
    Case Else: s = s & "else"
  End Select
  Main = s & "|" & a & "|" & Fact(10) & "|" & g & "|" & UBound(arr) & "|" & TypeName(1.5) & "|" & Len("héllo") & Mid("abcdef", 2, 3)
End Function
